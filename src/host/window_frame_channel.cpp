#include "host/window_frame_channel.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace host {

namespace {

base::Future<channel::MethodResult> answer(channel::MethodResult result)
{
    return base::Future<channel::MethodResult>::ready(std::move(result));
}

Qt::CursorShape cursorOf(Qt::Edges edges)
{
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (edges & (Qt::TopEdge | Qt::BottomEdge))
        return Qt::SizeVerCursor;
    return Qt::SizeHorCursor;
}

}  // namespace

Qt::Edges frameHitTest(const QRect& windowRect, const QPoint& point, bool maximized, int border)
{
    if (maximized || !windowRect.contains(point))
        return {};
    Qt::Edges edges;
    const int x = point.x();
    const int y = point.y();
    if (y < windowRect.top() + border) {
        edges |= Qt::TopEdge;
        if (x < windowRect.left() + 2 * border)
            edges |= Qt::LeftEdge;
        else if (x > windowRect.right() - 2 * border)
            edges |= Qt::RightEdge;
        return edges;
    }
    if (y > windowRect.bottom() - border)
        edges |= Qt::BottomEdge;
    if (x < windowRect.left() + border)
        edges |= Qt::LeftEdge;
    else if (x > windowRect.right() - border)
        edges |= Qt::RightEdge;
    return edges;
}

WindowFrameChannel::WindowFrameChannel(QWidget& window, channel::BinaryMessenger& messenger)
    : m_window(&window)
    , m_channel(messenger, QString::fromLatin1(kChannelName))
    , m_maximized(window.isMaximized())
{
    m_channel.setMethodCallHandler([this](channel::MethodCall call) { return handleCall(call); });
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    // Mouse moves over the application's widgets decide the resize cursor, so the filter
    // sees the events of every widget, not only of the window.
    qApp->installEventFilter(this);
}

WindowFrameChannel::~WindowFrameChannel()
{
    qApp->removeEventFilter(this);
    setResizeCursor({});
    delete m_menu;
}

base::Future<channel::MethodResult> WindowFrameChannel::handleCall(const channel::MethodCall& call)
{
    using channel::MethodResult;
    const QString& method = call.method;
    if (!m_window)
        return answer(MethodResult::notImplemented());
    if (method == QLatin1String("startDrag")) {
        if (QWidget* grabber = QWidget::mouseGrabber())
            grabber->releaseMouse();
        if (QWindow* handle = m_window->windowHandle())
            handle->startSystemMove();
    } else if (method == QLatin1String("toggleMaximize")) {
        if (m_window->isMaximized())
            m_window->showNormal();
        else
            m_window->showMaximized();
    } else if (method == QLatin1String("minimize")) {
        m_window->showMinimized();
    } else if (method == QLatin1String("close")) {
        QMetaObject::invokeMethod(m_window, &QWidget::close, Qt::QueuedConnection);
    } else if (method == QLatin1String("systemMenu")) {
        showSystemMenu();
    } else if (method == QLatin1String("state")) {
        return answer(MethodResult::success(channel::ValueMap{
            {"maximized", channel::Value(m_window->isMaximized())},
            {"active", channel::Value(m_window->isVisible() && m_window->isActiveWindow())},
        }));
    } else {
        return answer(MethodResult::notImplemented());
    }
    return answer(MethodResult::success());
}

void WindowFrameChannel::showSystemMenu()
{
    delete m_menu;
    const bool maximized = m_window->isMaximized();
    auto* menu = new QMenu(m_window);
    m_menu = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> window = m_window;
    auto add = [&](const QString& text, bool enabled, auto perform) {
        QAction* action = menu->addAction(text);
        action->setEnabled(enabled);
        // Queued: the menu closes before the window changes.
        connect(action, &QAction::triggered, this, [window, perform] {
            QMetaObject::invokeMethod(window, [window, perform] {
                if (window)
                    perform(*window);
            }, Qt::QueuedConnection);
        });
    };
    add(tr("Restore"), maximized, [](QWidget& w) { w.showNormal(); });
    add(tr("Move"), !maximized, [](QWidget& w) {
        if (QWindow* handle = w.windowHandle())
            handle->startSystemMove();
    });
    add(tr("Size"), !maximized, [](QWidget& w) {
        if (QWindow* handle = w.windowHandle())
            handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
    });
    add(tr("Minimize"), true, [](QWidget& w) { w.showMinimized(); });
    add(tr("Maximize"), !maximized, [](QWidget& w) { w.showMaximized(); });
    menu->addSeparator();
    add(tr("Close"), true, [](QWidget& w) { w.close(); });
    menu->popup(QCursor::pos());
}

void WindowFrameChannel::setResizeCursor(Qt::Edges edges)
{
    if (edges) {
        const QCursor cursor(cursorOf(edges));
        if (m_cursorOverridden) {
            QApplication::changeOverrideCursor(cursor);
        } else {
            QApplication::setOverrideCursor(cursor);
            m_cursorOverridden = true;
        }
    } else if (m_cursorOverridden) {
        QApplication::restoreOverrideCursor();
        m_cursorOverridden = false;
    }
}

bool WindowFrameChannel::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_window)
        return false;
    if (watched == m_window) {
        if (event->type() == QEvent::WindowStateChange && !m_window->isMinimized()) {
            const bool maximized = m_window->isMaximized();
            if (maximized != m_maximized) {
                m_maximized = maximized;
                m_channel.invokeWithoutReply(QStringLiteral("maximizedChanged"), channel::Value(maximized));
            }
        } else if (event->type() == QEvent::ActivationChange) {
            m_channel.invokeWithoutReply(QStringLiteral("activeChanged"), channel::Value(m_window->isActiveWindow()));
        }
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::Leave)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window)
        return false;
    if (type == QEvent::Leave) {
        if (widget == m_window)
            setResizeCursor({});
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // While a button is held the pointer belongs to whatever the press started.
    if (type == QEvent::MouseMove && mouse->buttons() != Qt::NoButton)
        return false;
    const Qt::Edges edges =
        frameHitTest(m_window->frameGeometry(), mouse->globalPosition().toPoint(), m_window->isMaximized(), kBorder);
    if (type == QEvent::MouseMove) {
        setResizeCursor(edges);
        return false;
    }
    if (!edges || mouse->button() != Qt::LeftButton)
        return false;
    if (QWindow* handle = m_window->windowHandle())
        handle->startSystemResize(edges);
    return true;
}

}  // namespace host
