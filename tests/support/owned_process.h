#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace testsupport {

// A process a test started, in a process group of its own so that what it
// starts in turn goes with it. Stopped (SIGTERM to the group, then SIGKILL)
// when it goes out of scope.
class OwnedProcess {
public:
    // Its output goes to `logFile` when one is given; else the caller may read it.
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

// Polls `done`, pumping Qt events, until it holds or `limit` of real time passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs a short client program (xdotool, gdbus, ...) to its end; its standard
// output. `exitCode` gets its exit code, or -1 when it did not end in time.
QString runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                 int* exitCode = nullptr);

// The path of `name` on PATH; empty, with `error` set unless it already says
// something, when it is not installed.
QString findProgram(const QString& name, const char* package, QString& error);

}  // namespace testsupport
