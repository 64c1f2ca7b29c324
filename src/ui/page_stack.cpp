#include "ui/page_stack.h"

#include "ui/brand.h"

#include <QEvent>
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

void PageStack::replace(QWidget* page, QWidget* replacement)
{
    const int index = indexOf(page);
    if (index < 0) {
        push(replacement);
        return;
    }
    insertWidget(index, replacement);
    if (currentWidget() == page)
        setCurrentWidget(replacement);
    removeWidget(page);
    page->deleteLater();
}

void replacePage(QWidget* page, QWidget* replacement)
{
    if (auto* stack = qobject_cast<PageStack*>(page->parentWidget())) {
        stack->replace(page, replacement);
        return;
    }
    replacement->setParent(page->parentWidget());
    replacement->show();
    page->hide();
    page->deleteLater();
}

void PageStack::setTopInset(int pixels)
{
    m_topInset = pixels;
    applyInset();
}

bool PageStack::event(QEvent* event)
{
    const bool handled = QStackedWidget::event(event);
    // The frame sets the contents margins again whenever the style changes.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::Polish)
        applyInset();
    return handled;
}

void PageStack::applyInset()
{
    const int frame = frameWidth();
    const QMargins wanted(frame, frame + m_topInset, frame, frame);
    if (contentsMargins() != wanted)
        setContentsMargins(wanted);
}

void PageStack::paintEvent(QPaintEvent*)
{
    // Every page is laid over the backdrop.
    QPainter painter(this);
    paintPageBackdrop(painter, rect());
}

}  // namespace ui
