#include "ui/page_stack.h"

#include "ui/brand.h"

#include <QPainter>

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

void PageStack::paintEvent(QPaintEvent*)
{
    // Every page is laid over the backdrop.
    QPainter painter(this);
    paintPageBackdrop(painter, rect());
}

}  // namespace ui
