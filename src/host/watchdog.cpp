#include "host/watchdog.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "platform/file_content.h"
#include "platform/process_watch.h"
#include "platform/running_program.h"

#include <QFile>
#include <QFileInfo>

namespace host {

namespace {

bool isDirectory(const QByteArray& path)
{
    return QFileInfo(QFile::decodeName(path)).isDir();
}

bool isRegularFile(const QByteArray& path)
{
    return QFileInfo(QFile::decodeName(path)).isFile();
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
        {program, QByteArrayLiteral("--watchdog"), QByteArray::number(static_cast<qint64>(platform::runningProcessId())),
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
    try {
        return QFile::encodeName(platform::runningProgramFile());
    } catch (const base::FileSystemError&) {
        return {};  // the caller starts no watchdog and no restart without the program's path
    }
}

int runWatchdogProcess(std::uint32_t pid, const QByteArray& markerDir)
{
    // "stopWatchdog" ends the watchdog with SIGTERM; that is a normal end, not a failure.
    platform::exitAtOnceWhenAskedToTerminate();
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
