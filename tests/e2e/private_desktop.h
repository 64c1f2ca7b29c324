#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace e2e {

// A process the harness started, in a process group of its own so that what
// it starts in turn goes with it. Stopped (SIGTERM to the group, then
// SIGKILL) when it goes out of scope.
class OwnedProcess {
public:
    OwnedProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                 const QString& logFile = QString());
    ~OwnedProcess();
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;

    bool isRunning() const;
    qint64 pid() const { return m_pid; }
    QProcess& process() { return *m_process; }
    // Waits for the process to end; its exit code, or -1 when it did not end
    // in time or crashed.
    int waitForExit(std::chrono::milliseconds limit);
    // Sends `signal` to the process itself (not its group).
    void signal(int number);
    void stop();

private:
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
};

// Polls `done`, pumping Qt events, until it holds or `limit` passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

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
    QString display() const { return m_display; }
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
    void startServer(const QString& screenSize);
    void startBus();
    void startWindowManager();

    QTemporaryDir m_root;
    QString m_error;
    QString m_display;
    QString m_busAddress;
    std::vector<std::unique_ptr<OwnedProcess>> m_processes;
};

}  // namespace e2e
