#include "platform/linux/procfs.h"

#include "platform/linux/file_descriptor.h"
#include "platform/linux/posix_io.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstring>
#include <charconv>
#include <memory>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

using detail::FileDescriptor;

namespace {

// A small file of /proc: the kernel makes such a file whole at the first read, so a read that
// returns less than asked for has reached the end and needs no second read to find it.
std::optional<QByteArray> readSmallFile(int directory, const char* name)
{
    FileDescriptor file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = detail::readSome(file.get(), buffer, sizeof(buffer));
        if (got < 0)
            return std::nullopt;
        content.append(buffer, got);
        if (got < static_cast<ssize_t>(sizeof(buffer)))
            break;
    }
    return content;
}

// The kernel's short name in the text of /proc/<pid>/stat, the same as its `comm` file holds:
// between the first "(" and the last ")".
std::optional<QString> commFromStat(const QByteArray& stat)
{
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    return QString::fromUtf8(stat.mid(open + 1, close - open - 1));
}

// Whether the text of /proc/<pid>/stat is a kernel thread's: the flags, the seventh field after
// the name, hold PF_KTHREAD.
bool isKernelThread(const QByteArray& stat)
{
    constexpr std::uint32_t kKernelThread = 0x00200000;
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    const char* at = stat.constData() + close + 1;
    const char* const end = stat.constData() + stat.size();
    for (int field = 0; field < 7; ++field) {
        while (at < end && *at == ' ')
            ++at;
        const char* const first = at;
        while (at < end && *at != ' ')
            ++at;
        if (field == 6) {
            std::uint32_t flags = 0;
            const auto [stop, error] = std::from_chars(first, at, flags);
            return error == std::errc() && stop == at && (flags & kKernelThread) != 0;
        }
    }
    return false;
}

std::optional<QString> readComm(int directory, const char* name)
{
    const std::optional<QByteArray> comm = readSmallFile(directory, name);
    if (!comm)
        return std::nullopt;
    return QString::fromUtf8(comm->endsWith('\n') ? comm->chopped(1) : *comm);
}

QString baseName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The first version of the kernel's answer to PIDFD_GET_INFO; later kernels take a larger one
// too but answer this one alike.
struct PidfdInfo {
    std::uint64_t mask;
    std::uint64_t cgroupId;
    std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid, spare;
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
constexpr std::uint64_t kPidfdInfoPid = 1;

struct HandleAnswer {
    enum Kind { Parent, Gone, AskStat, Unsupported } kind;
    std::uint32_t ppid = 0;
};

// The parent of a process through a handle on it: no path to look up in /proc and no text to
// format, open and read.
HandleAnswer parentByHandle(std::uint32_t pid)
{
    const auto failed = [](bool unsupported) {
        if (errno == ESRCH)
            return HandleAnswer{HandleAnswer::Gone};
        return HandleAnswer{unsupported ? HandleAnswer::Unsupported : HandleAnswer::AskStat};
    };
    const FileDescriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (!handle.isValid())
        return failed(errno == ENOSYS || errno == EPERM);  // EPERM: a filter refuses the call
    PidfdInfo info{};
    info.mask = kPidfdInfoPid;
    if (::ioctl(handle.get(), kPidfdGetInfo, &info) != 0)
        return failed(errno == ENOTTY || errno == EINVAL);
    return {HandleAnswer::Parent, info.ppid};
}

}  // namespace

std::optional<std::uint32_t> parentFromStat(const QByteArray& stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the name: state, then the parent id, separated by white space. Read in place, since
    // every process's stat passes through here on each snapshot.
    const char* at = stat.constData() + close + 1;
    const char* const end = stat.constData() + stat.size();
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto skipSpace = [&] { while (at < end && space(*at)) ++at; };
    skipSpace();
    while (at < end && !space(*at))
        ++at;
    skipSpace();
    const char* const first = at;
    while (at < end && !space(*at))
        ++at;
    if (at == first)
        return std::nullopt;
    std::uint32_t ppid = 0;
    const auto [stop, error] = std::from_chars(first, at, ppid);
    if (error != std::errc() || stop != at)
        return std::nullopt;
    return ppid;
}

std::optional<QString> readExeLink(int processDirectory)
{
    return readExeLink(processDirectory, "exe");
}

std::optional<QString> readExeLink(int directory, const char* name)
{
    char target[4096];
    const ssize_t length = ::readlinkat(directory, name, target, sizeof(target));
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof(target)))
        return std::nullopt;
    QString path = QString::fromUtf8(target, length);
    static const QLatin1String kDeleted(" (deleted)");
    if (path.endsWith(kDeleted))
        path.chop(kDeleted.size());
    return path;
}

ProcfsReader::ProcfsReader(const char* procRoot, ParentSource source)
    : m_root(procRoot)
    , m_handles(source == ParentSource::ProcessHandle && m_root == "/proc")
{
}

std::optional<ProcfsReader::Executable> ProcfsReader::executableOf(std::uint32_t pid) const
{
    const auto found = m_known.find(pid);
    if (found == m_known.end())
        return std::nullopt;
    return Executable{found->second.exe};
}

std::vector<ProcfsProcess> ProcfsReader::read()
{
    std::vector<ProcfsProcess> processes;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(m_root.constData()), ::closedir);
    if (!directory)
        return processes;
    const int rootFd = ::dirfd(directory.get());
    std::unordered_map<std::uint32_t, Known> known;
    known.reserve(m_known.size());
    processes.reserve(m_known.size());
    char path[32];
    while (const dirent* entry = ::readdir(directory.get())) {
        const char* name = entry->d_name;
        const std::size_t length = std::char_traits<char>::length(name);
        if (name[0] < '1' || name[0] > '9' || length > 10
            || !std::all_of(name, name + length, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint32_t pid = 0;
        if (std::from_chars(name, name + length, pid).ec != std::errc())
            continue;
        // Paths below the /proc descriptor save opening each process's folder.
        std::memcpy(path, name, length);
        path[length] = '/';
        const auto below = [&](const char* file) {
            std::memcpy(path + length + 1, file, std::char_traits<char>::length(file) + 1);
            return path;
        };
        const auto seen = m_known.find(pid);
        std::optional<QString> exe;
        std::optional<QString> comm;
        if (seen != m_known.end()) {
            exe = readExeLink(rootFd, below("exe"));
            // Without a readable link (kernel threads, other users' processes) the
            // kernel's short name tells whether the pid still runs the same program.
            if (!exe)
                comm = readComm(rootFd, below("comm"));
            if (seen->second.exe == exe && (exe || (comm && *comm == seen->second.process.exeName))) {
                processes.push_back(seen->second.process);
                known.emplace(pid, std::move(seen->second));
                continue;
            }
        }
        std::optional<std::uint32_t> ppid;
        bool kernelThread = false;
        if (m_handles) {
            const HandleAnswer answer = parentByHandle(pid);
            if (answer.kind == HandleAnswer::Gone)
                continue;
            if (answer.kind == HandleAnswer::Unsupported)
                m_handles = false;
            if (answer.kind == HandleAnswer::Parent) {
                ppid = answer.ppid;
                // Kernel threads are the thread starter and its children. (A helper program the
                // kernel starts is a child of it too for its first moments; its short name is
                // its program's.)
                if (!m_threadStarter) {
                    const std::optional<QByteArray> starter = readSmallFile(rootFd, "2/stat");
                    m_threadStarter = starter && isKernelThread(*starter) ? 2 : 0;
                }
                kernelThread = *m_threadStarter != 0 && (pid == *m_threadStarter || *ppid == *m_threadStarter);
            }
        }
        std::optional<QByteArray> stat;
        if (!ppid) {
            stat = readSmallFile(rootFd, below("stat"));
            ppid = stat ? parentFromStat(*stat) : std::nullopt;
            if (!ppid)
                continue;
            kernelThread = isKernelThread(*stat);
        }
        // A kernel thread has no executable: its link is not read only to find that out.
        if (seen == m_known.end() && !kernelThread)
            exe = readExeLink(rootFd, below("exe"));
        ProcfsProcess item;
        item.pid = pid;
        item.ppid = *ppid;
        if (exe)
            item.exeName = baseName(*exe);
        if (item.exeName.isEmpty()) {
            std::optional<QString> name = comm ? comm : stat ? commFromStat(*stat) : std::nullopt;
            item.exeName = name ? *name : readComm(rootFd, below("comm")).value_or(QString());
        }
        processes.push_back(item);
        known.emplace(pid, Known{std::move(exe), std::move(item)});
    }
    m_known = std::move(known);
    std::sort(processes.begin(), processes.end(),
              [](const ProcfsProcess& a, const ProcfsProcess& b) { return a.pid < b.pid; });
    return processes;
}

}  // namespace platform
