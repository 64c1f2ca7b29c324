#pragma once

#include "support/dbus_session.h"
#include "support/owned_process.h"
#include "support/x_server.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace e2e {

using testsupport::OwnedProcess;
using testsupport::waitFor;

// A desktop of its own for one test: a private folder for HOME, the XDG
// folders, the runtime folder and TMPDIR, Xvfb on a free display (one screen, no
// TCP), a private D-Bus session with the accessibility bus, and openbox,
// ready to map windows. Everything stops when it goes out of scope.
class PrivateDesktop {
public:
    explicit PrivateDesktop(QString screenSize = QStringLiteral("1600x1000"));
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Empty when everything started; else what went wrong.
    const QString& error() const { return m_error; }
    QString display() const;
    QString root() const { return m_root.path(); }
    QString path(const QString& relative) const { return m_root.filePath(relative); }
    // The environment of programs on this desktop: DISPLAY, HOME, the XDG
    // folders, the session bus and Qt's accessibility switched on.
    QProcessEnvironment environment() const;

    // Runs a short X client (xdotool, ...) to its end; its standard output.
    QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) const;
    // Starts a program on the desktop that lives until the desktop goes.
    OwnedProcess& start(const QString& program, const QStringList& arguments, const QString& logName);
    // Saves a picture of the screen (for a failed test).
    void grabScreen(const QString& file) const;

private:
    QTemporaryDir m_root;
    QString m_error;
    std::unique_ptr<testsupport::XServer> m_server;
    std::unique_ptr<testsupport::DbusSession> m_bus;
    std::vector<std::unique_ptr<OwnedProcess>> m_processes;
};

}  // namespace e2e
