#include "platform/process_watch.h"

#include "platform/linux/posix_io.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

int openPidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool sendSignal(int pidFd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0) == 0;
}

// Waits until the process behind `pidFd` has ended; -1 waits forever.
bool waitForEnd(int pidFd, int timeoutMs)
{
    pollfd entry{pidFd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true;  // a pidfd that cannot be polled has nothing left to wait for
    }
}

// The end status a zombie still shows in its stat record ("exit_code", the 52nd field), read
// from a descriptor opened while the process ran, so it cannot be another process's record.
std::uint32_t endStatusFromStat(int statFd)
{
    char buffer[4096];
    const ssize_t size = ::pread(statFd, buffer, sizeof buffer - 1, 0);
    if (size <= 0)
        return 0;  // reaped already: the record is gone
    buffer[size] = '\0';
    const char* fields = std::strrchr(buffer, ')');
    if (!fields)
        return 0;
    const QList<QByteArray> parts = QByteArray(fields + 1).simplified().split(' ');
    // parts[0] is field 3 (the state).
    constexpr int kExitCodeIndex = 52 - 3;
    if (parts.size() <= kExitCodeIndex || (parts[0] != "Z" && parts[0] != "X"))
        return 0;
    bool ok = false;
    const int status = parts[kExitCodeIndex].toInt(&ok);
    if (!ok)
        return 0;
    if (WIFEXITED(status))
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 0;
}

class ChildProcess final : public StartedProcess {
public:
    ChildProcess(pid_t pid, int pidFd) : m_pid(pid), m_pidFd(pidFd) {}
    ~ChildProcess() override
    {
        if (m_pidFd >= 0)
            ::close(m_pidFd);
    }

    std::uint32_t pid() const override { return static_cast<std::uint32_t>(m_pid); }

    bool isAlive() override
    {
        if (m_reaped)
            return false;
        if (m_pidFd >= 0 && !waitForEnd(m_pidFd, 0))
            return true;
        reap(WNOHANG);
        return !m_reaped && m_pidFd < 0;
    }

    void terminate(int graceMs) override
    {
        if (m_reaped)
            return;
        if (m_pidFd >= 0) {
            sendSignal(m_pidFd, SIGTERM);
            if (!waitForEnd(m_pidFd, graceMs)) {
                sendSignal(m_pidFd, SIGKILL);
                waitForEnd(m_pidFd, -1);
            }
        } else {
            ::kill(m_pid, SIGKILL);
        }
        reap(0);
    }

private:
    void reap(int flags)
    {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(m_pid, &status, flags);
        } while (result < 0 && errno == EINTR);
        // ECHILD: somebody else reaped it (SIGCHLD ignored); it is gone all the same.
        if (result == m_pid || (result < 0 && errno == ECHILD))
            m_reaped = true;
    }

    pid_t m_pid;
    int m_pidFd;
    bool m_reaped = false;
};

}  // namespace

std::unique_ptr<StartedProcess> startDetachedProcess(const QList<QByteArray>& argv)
{
    if (argv.isEmpty())
        return nullptr;
    // Everything the child needs is prepared here: after fork() it may only make plain system calls.
    std::vector<QByteArray> storage(argv.begin(), argv.end());
    std::vector<char*> arguments;
    for (QByteArray& argument : storage)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return nullptr;

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return nullptr;
    }
    if (pid == 0) {
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
            ::sigaction(signal, &standard, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // Everything else closes at exec, the instance lock above all; the error pipe
        // stays open until then to report a failed exec.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(arguments[0], arguments.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(errorPipe[1], &error, sizeof error);
        ::_exit(127);
    }

    ::close(errorPipe[1]);
    int childError = 0;
    const ssize_t got = detail::readSome(errorPipe[0], &childError, sizeof childError);
    ::close(errorPipe[0]);
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        return nullptr;
    }
    return std::make_unique<ChildProcess>(pid, openPidFd(pid));
}

std::optional<ProcessEnd> waitForProcessEnd(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
        return std::nullopt;
    const int pidFd = openPidFd(static_cast<pid_t>(pid));
    if (pidFd < 0)
        return std::nullopt;
    const QByteArray statPath = "/proc/" + QByteArray::number(pid) + "/stat";
    const int statFd = ::open(statPath.constData(), O_RDONLY | O_CLOEXEC);
    waitForEnd(pidFd, -1);
    ProcessEnd end;
    if (statFd >= 0) {
        end.exitCode = endStatusFromStat(statFd);
        ::close(statFd);
    }
    ::close(pidFd);
    return end;
}

}  // namespace platform
