#include "host/watchdog.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "platform/file_content.h"
#include "platform/process_watch.h"

#include <QFile>

#include <climits>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

bool isDirectory(const QByteArray& path)
{
    struct stat status {};
    return ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isRegularFile(const QByteArray& path)
{
    struct stat status {};
    return ::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// "stopWatchdog" ends the watchdog with SIGTERM; that is a normal end, not a failure.
void exitOnTerminate(int)
{
    ::_exit(0);
}

}  // namespace

WatchdogHandle::WatchdogHandle() = default;
WatchdogHandle::~WatchdogHandle() = default;

bool WatchdogHandle::spawnWatchdog(const QString& markerDir)
{
    if (m_process && m_process->isAlive())
        return true;
    m_process.reset();
    const QByteArray program = ownExecutablePath();
    if (program.isEmpty())
        return false;
    m_process = platform::startDetachedProcess(
        {program, QByteArrayLiteral("--watchdog"), QByteArray::number(static_cast<qint64>(::getpid())),
         QFile::encodeName(markerDir)});
    return m_process != nullptr;
}

bool WatchdogHandle::isWatchdogAlive()
{
    return m_process && m_process->isAlive();
}

void WatchdogHandle::terminateWatchdog()
{
    if (!m_process)
        return;
    m_process->terminate();
    m_process.reset();
}

std::uint32_t WatchdogHandle::pid() const
{
    return m_process ? m_process->pid() : 0;
}

QByteArray watchdogRecordLine(const QDateTime& endedAt, std::uint32_t exitCode, std::uint32_t pid)
{
    const QByteArray time = endedAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1();
    return "{\"endedAt\":\"" + time + "\",\"exitCode\":" + QByteArray::number(exitCode) +
           ",\"pid\":" + QByteArray::number(pid) + "}\n";
}

QByteArray ownExecutablePath()
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    return length > 0 ? QByteArray(buffer, static_cast<qsizetype>(length)) : QByteArray();
}

int runWatchdogProcess(std::uint32_t pid, const QByteArray& markerDir)
{
    std::signal(SIGTERM, exitOnTerminate);
    const std::optional<platform::ProcessEnd> end = platform::waitForProcessEnd(pid);
    if (!end)
        return 1;
    if (!isDirectory(markerDir))
        return 0;
    if (isRegularFile(markerDir + '/' + kCleanExitMarker))
        return 0;

    QDateTime now = QDateTime::currentDateTimeUtc();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    const QByteArray line = watchdogRecordLine(now, end->exitCode, pid);
    const QByteArray recordPath = markerDir + '/' + kWatchdogRecord;
    try {
        // Inside the run folder, for its owner only like the rest of the evidence.
        platform::writeFileContent(QFile::decodeName(recordPath), line, platform::FlushToDisk::Yes);
    } catch (const base::Error& error) {
        // Without the note the recovery still finds the run; it only cannot say how it ended.
        base::logDiagnostic(QStringLiteral("watchdog: ") + error.message());
    }
    // An ordinary start without arguments: it finds the interrupted run by itself.
    platform::startDetachedProcess({ownExecutablePath()});
    return 0;
}

}  // namespace host
