#pragma once

#include "support/owned_process.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A private X server for one test: Xvfb on a display it picks itself (so
// servers started at once never share one), without TCP, and, unless told
// otherwise, openbox with the tests' configuration (two desktops, new windows
// focused). By default two 1920x1080 screens joined by Xinerama. DISPLAY
// names it while it lives. Ready only once the server and the window manager
// have answered a request; a missing program is an error naming its Debian
// package. Stops both on destruction.
class XServer {
public:
    enum class WindowManager { Openbox, Absent };  // not "None": Xlib defines it

    explicit XServer(WindowManager windowManager = WindowManager::Openbox);
    // One screen of the given size ("3840x1080") instead, without Xinerama.
    XServer(WindowManager windowManager, const QString& screenSize);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool isReady() const { return m_error.isEmpty(); }
    // Empty when everything started; else what went wrong.
    const QString& error() const { return m_error; }
    QString display() const { return m_display; }
    // The environment of an X client of this server.
    QProcessEnvironment environment() const;
    // Runs a short X client (xdotool, xprop) on this display to its end; its
    // standard output.
    QString runClient(const QString& program, const QStringList& arguments, int* exitCode = nullptr) const;

private:
    void startServer(const QString& screenSize);
    void startWindowManager();

    QTemporaryDir m_folder;
    QString m_error;
    QString m_display;
    QByteArray m_previousDisplay;
    bool m_hadDisplay = false;
    std::unique_ptr<OwnedProcess> m_server;
    std::unique_ptr<OwnedProcess> m_windowManager;
};

}  // namespace testsupport
