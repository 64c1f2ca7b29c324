#include "ui/page_stack.h"

namespace ui {

PageStack::PageStack(QWidget* parent)
    : QStackedWidget(parent)
{
}

void PageStack::push(QWidget* page)
{
    setCurrentIndex(addWidget(page));
}

void PageStack::pop()
{
    if (count() <= 1)
        return;
    QWidget* page = widget(count() - 1);
    removeWidget(page);
    page->deleteLater();
    setCurrentIndex(count() - 1);
}

}  // namespace ui
