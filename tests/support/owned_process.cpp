#include "support/owned_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

OwnedProcess::OwnedProcess(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment, const QString& logFile)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessEnvironment(environment);
    // A group of its own: what it starts in turn is stopped with it.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    if (!logFile.isEmpty()) {
        m_process->setStandardOutputFile(logFile, QIODevice::Append);
        m_process->setStandardErrorFile(logFile, QIODevice::Append);
    }
    m_process->start(program, arguments);
    if (m_process->waitForStarted(10000))
        m_pid = m_process->processId();
}

OwnedProcess::~OwnedProcess()
{
    stop();
}

bool OwnedProcess::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

int OwnedProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (isRunning() && !m_process->waitForFinished(static_cast<int>(limit.count())))
        return -1;
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void OwnedProcess::signal(int number)
{
    if (isRunning() && m_pid > 0)
        ::kill(static_cast<pid_t>(m_pid), number);
}

void OwnedProcess::stop()
{
    if (m_pid <= 0)
        return;
    const pid_t group = static_cast<pid_t>(m_pid);
    if (isRunning()) {
        ::kill(-group, SIGTERM);
        if (!m_process->waitForFinished(5000)) {
            ::kill(-group, SIGKILL);
            m_process->waitForFinished(5000);
        }
    }
    // What the process left behind in its group.
    ::kill(-group, SIGKILL);
    m_pid = 0;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

QString runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                 int* exitCode)
{
    QProcess client;
    client.setProcessEnvironment(environment);
    client.start(program, arguments);
    const bool ended = client.waitForFinished(20000);
    if (exitCode)
        *exitCode = ended && client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    return QString::fromUtf8(client.readAllStandardOutput());
}

QString findProgram(const QString& name, const char* package, QString& error)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty() && error.isEmpty())
        error = QStringLiteral("%1 is not installed: install the Debian package %2 (make test does)")
                    .arg(name, QString::fromLatin1(package));
    return found;
}

}  // namespace testsupport
