#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <sys/types.h>

class QProcess;

namespace testsupport {

// A private X server for one test: Xvfb on a free display (no TCP, two
// 1920x1080 screens joined by Xinerama) and, unless told otherwise, openbox
// with the tests' configuration (two desktops, new windows focused). Sets
// DISPLAY while it lives; stops both on destruction. A missing program is a
// failure naming its Debian package.
class X11Session {
public:
    enum class WindowManager { Openbox, Absent };  // not "None": Xlib defines it

    explicit X11Session(WindowManager windowManager = WindowManager::Openbox);
    // One screen of the given size ("3840x1080") instead, without Xinerama.
    X11Session(WindowManager windowManager, const QString& screenSize);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // Empty when everything started; else what went wrong.
    QString error() const { return m_error; }
    QString display() const { return m_display; }

private:
    void startServer(const QString& screenSize);
    void startWindowManager();

    QTemporaryDir m_folder;
    QString m_error;
    QString m_display;
    QByteArray m_previousDisplay;
    bool m_hadDisplay = false;
    pid_t m_server = -1;
    std::unique_ptr<QProcess> m_windowManager;
};

}  // namespace testsupport
