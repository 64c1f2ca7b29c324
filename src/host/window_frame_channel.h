#pragma once

#include "channel/method_channel.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace host {

// The window has no caption of its own: the application draws one and drives the window
// through "pelmarovin/window_frame". The host keeps the window frameless, lets its edges
// resize it (the window manager draws no borders for it), and reports changes of the
// maximised and active state. UI thread only.
class WindowFrameChannel final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kChannelName = "pelmarovin/window_frame";
    // Width of the resize band along each edge, in logical pixels.
    static constexpr int kBorder = 6;

    WindowFrameChannel(QWidget& window, channel::BinaryMessenger& messenger);
    ~WindowFrameChannel() override;

    // The open system menu, while one is shown.
    QMenu* systemMenu() const { return m_menu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    base::Future<channel::MethodResult> handleCall(const channel::MethodCall& call);
    void showSystemMenu();
    void setResizeCursor(Qt::Edges edges);

    QPointer<QWidget> m_window;
    channel::MethodChannel m_channel;
    bool m_maximized;
    bool m_cursorOverridden = false;
    QPointer<QMenu> m_menu;
};

// The window edges that a point (global coordinates) lies on: a band `border` wide along
// each edge, the top-left and top-right corners reaching 2 × border along the top edge.
// None while the window is maximised.
Qt::Edges frameHitTest(const QRect& windowRect, const QPoint& point, bool maximized, int border);

}  // namespace host
