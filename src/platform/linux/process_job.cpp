#include "platform/process_job.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "platform/linux/file_descriptor.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// The child side, between fork and exec: only async-signal-safe calls.
void becomeJobChild(pid_t parent)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above took effect.
    if (::getppid() != parent)
        ::_exit(127);
    // Qt's own descriptors of the start-up are close-on-exec already; marking
    // the rest leaves them working until exec and lets nothing else through.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

int openProcessDescriptor(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool sendSignal(int pidfd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// The parent process id from /proc/<pid>/stat (the field after the
// parenthesised name, which may itself hold parentheses and spaces).
std::optional<pid_t> parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const pid_t parent = static_cast<pid_t>(fields[1].toLong(&ok));
    return ok ? std::optional<pid_t>(parent) : std::nullopt;
}

}  // namespace

void prepareJobProcess(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { becomeJobChild(parent); });
}

struct OwnedProcessJob::State {
    bool open = false;
    struct Member {
        pid_t group;
        detail::FileDescriptor process;  // a process descriptor: never names a reused pid
    };
    std::vector<Member> members;
};

OwnedProcessJob::OwnedProcessJob()
    : m_state(std::make_unique<State>())
{
}

OwnedProcessJob::~OwnedProcessJob()
{
    try {
        closeJob();
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("owned process job: ") + base::errorMessage(error));
    }
}

void OwnedProcessJob::ensureJob()
{
    m_state->open = true;
}

bool OwnedProcessJob::hasJob() const
{
    return m_state->open;
}

void OwnedProcessJob::attachToJob(std::int64_t processId)
{
    ensureJob();
    const auto fail = [] { throw base::StateError(QStringLiteral("Could not attach owned model process")); };
    if (processId <= 0)
        fail();
    const pid_t pid = static_cast<pid_t>(processId);
    detail::FileDescriptor process(openProcessDescriptor(pid));
    if (!process.isValid())
        fail();
    // Only our own child leading its own group ends with us and takes its
    // group along; the descriptor is checked after it was opened, so the pid
    // cannot have been reused in between.
    if (parentOf(pid) != ::getpid() || ::getpgid(pid) != pid)
        fail();
    m_state->members.push_back({pid, std::move(process)});
}

void OwnedProcessJob::closeJob()
{
    if (!m_state->open)
        return;
    for (State::Member& member : m_state->members) {
        // The group first, while the leader (alive or a zombie) still holds its id.
        if (::kill(-member.group, SIGKILL) != 0 && errno != ESRCH)
            throw base::StateError(QStringLiteral("Could not close owned process job"));
        if (!sendSignal(member.process.get(), SIGKILL) && errno != ESRCH)
            throw base::StateError(QStringLiteral("Could not close owned process job"));
    }
    m_state->members.clear();
    m_state->open = false;
}

}  // namespace platform
