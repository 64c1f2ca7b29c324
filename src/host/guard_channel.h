#pragma once

#include "channel/method_channel.h"
#include "host/watchdog.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace platform {
class SessionEndWatch;
}

namespace host {

// The host's half of "varnoquin/guard": how the main window reacts to closing, minimising
// and the notification area, as the application asks, and the calls through which the host
// tells the application that the user closes the window or a later start handed over its
// argument. UI thread only.
class GuardChannel final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kChannelName = "varnoquin/guard";

    enum class Visibility { Shown, NeverShown };

    // A NeverShown window (a self-check run) is never brought to the front.
    GuardChannel(QWidget& window, channel::BinaryMessenger& messenger, Visibility visibility = Visibility::Shown);
    ~GuardChannel() override;

    // Asked when the user closes the window. True: the close is the application's to decide
    // (the window stays, "closeRequested" has been sent); false: let the window close.
    bool interceptClose();

    // A later start of the same edition handed over `argument`.
    void handOver(const QString& argument);

    // The desktop session or the computer is ending. While the guard is
    // enabled the application hears "endSession" (once) and the program ends
    // after its "sessionEnded", or after kSessionEndWait; otherwise it ends at
    // once. The watchdog is ended either way.
    void desktopSessionEnding();
    static constexpr std::chrono::seconds kSessionEndWait{25};
    // Holds and releases the shut-down for the time the guard is enabled;
    // none: nothing is held.
    void setSessionEndWatch(platform::SessionEndWatch* watch) { m_sessionEnd = watch; }

    bool isEnabled() const { return m_enabled; }
    bool isTrayIconShown() const;
    // The text the tray icon shows.
    QString trayToolTip() const;
    WatchdogHandle& watchdog() { return m_watchdog; }

private:
    base::Future<channel::MethodResult> handleCall(const channel::MethodCall& call);
    void takeToolTip(const channel::Value& arguments);
    void updateTrayIcon();
    void removeTrayIcon();
    void bringWindowToFront();
    void finishDesktopSessionEnd();
    void quitProgram();

    QPointer<QWidget> m_window;
    channel::MethodChannel m_channel;
    QPointer<QSystemTrayIcon> m_tray;  // a child of the guard while shown
    Visibility m_visibility;
    bool m_enabled = false;
    bool m_confirmClose = false;
    bool m_quitRequested = false;
    bool m_endSessionSent = false;
    bool m_endingProgram = false;
    QString m_toolTip;
    WatchdogHandle m_watchdog;
    platform::SessionEndWatch* m_sessionEnd = nullptr;
    QTimer* m_sessionEndWait = nullptr;
};

// The tray icon's text: `toolTip`, or "Varnoquin" when empty, cut to 127 UTF-16 units
// without splitting a surrogate pair.
QString trayToolTipText(const QString& toolTip);

}  // namespace host
