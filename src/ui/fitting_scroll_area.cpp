#include "ui/fitting_scroll_area.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>

namespace ui {

FittingScrollArea::FittingScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int FittingScrollArea::neededHeight() const
{
    const QWidget* content = widget();
    if (!content)
        return 0;
    const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    const QScreen* shown = screen();
    const int limit = shown ? shown->availableGeometry().height() * 2 / 3 : height;
    return std::min(height, limit) + 2 * frameWidth();
}

QSize FittingScrollArea::sizeHint() const
{
    QSize hint = QScrollArea::sizeHint();
    hint.setHeight(neededHeight());
    return hint;
}

QSize FittingScrollArea::minimumSizeHint() const
{
    QSize hint = QScrollArea::minimumSizeHint();
    hint.setHeight(neededHeight());
    return hint;
}

void FittingScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    followContent();
}

bool FittingScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // Text or fonts of the content changed: its height may have too.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        followContent();
    return QScrollArea::eventFilter(watched, event);
}

void FittingScrollArea::followContent()
{
    const int needed = neededHeight();
    if (needed == m_lastNeeded)
        return;
    const bool shrank = m_lastNeeded >= 0 && needed < m_lastNeeded;
    m_lastNeeded = needed;
    updateGeometry();
    // A window only grows by itself when its content grows; it is fitted
    // again, after this layout pass, when its content needs less.
    if (shrank)
        QMetaObject::invokeMethod(this, [this] { window()->adjustSize(); }, Qt::QueuedConnection);
}

}  // namespace ui
