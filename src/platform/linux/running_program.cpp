#include "platform/running_program.h"

#include "base/errors.h"
#include "platform/linux/posix_io.h"

#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

void exitAtOnce(int)
{
    ::_exit(0);
}

}  // namespace

QString runningProgramFile()
{
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (target.isEmpty())
        throw base::FileSystemError(QStringLiteral("readlink"), QStringLiteral("/proc/self/exe"),
                                    QStringLiteral("not a link"));
    return target;
}

QString runningProgramFolder()
{
    return QFileInfo(runningProgramFile()).absolutePath();
}

std::uint32_t runningProcessId()
{
    return static_cast<std::uint32_t>(::getpid());
}

void lowerRunningProgramPriority()
{
    ::setpriority(PRIO_PROCESS, 0, 19);
}

void exitAtOnceWhenAskedToTerminate()
{
    std::signal(SIGTERM, exitAtOnce);
}

void writeToStandardOutput(QByteArrayView bytes)
{
    if (!detail::writeAll(STDOUT_FILENO, bytes.data(), static_cast<std::size_t>(bytes.size())))
        throw base::FileSystemError::fromErrno(QStringLiteral("write"), QStringLiteral("stdout"), errno);
}

qsizetype readFromStandardInput(char* into, qsizetype size)
{
    return detail::readSome(STDIN_FILENO, into, static_cast<std::size_t>(size));
}

}  // namespace platform
