#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform {

// One process as /proc shows it.
struct ProcfsProcess {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    QString exeName;  // file name of the executable, else the kernel's short name
};

// Reads the process table of /proc, sorted by pid. Processes that end while
// being read are left out. Between readings it keeps what it read of each
// process and reads it again only when the executable behind the pid changed
// (an exec, or a new process under a reused pid): one link per process.
//
// A process it has not seen gets its parent from a process handle where the
// kernel answers for one (pidfd_open and PIDFD_GET_INFO, Linux 6.13 on), which
// costs half of what opening and formatting its `stat` file does; elsewhere,
// and for a /proc other than this system's own, from `stat`.
class ProcfsReader {
public:
    enum class ParentSource { ProcessHandle, Stat };
    explicit ProcfsReader(const char* procRoot = "/proc", ParentSource source = ParentSource::ProcessHandle);
    std::vector<ProcfsProcess> read();

    // The target of the `exe` link of a process of the last reading (as readExeLink gives it),
    // which the reading had to read anyway; no answer for a pid it did not list.
    struct Executable {
        std::optional<QString> path;
    };
    std::optional<Executable> executableOf(std::uint32_t pid) const;

private:
    struct Known {
        std::optional<QString> exe;  // link target; none for kernel threads
        ProcfsProcess process;
    };
    QByteArray m_root;
    bool m_handles;                             // parents from process handles while the kernel gives them
    std::optional<std::uint32_t> m_threadStarter;  // the kernel's thread starter, once known
    std::unordered_map<std::uint32_t, Known> m_known;
};

// Target of the `exe` link under an open /proc/<pid> directory, without the
// " (deleted)" the kernel appends once the file is gone; none when unreadable.
std::optional<QString> readExeLink(int processDirectory);
// The same for a link named relative to a directory ("1234/exe" under /proc).
std::optional<QString> readExeLink(int directory, const char* name);

// The parent id from the text of /proc/<pid>/stat: the name in parentheses may
// hold anything, so fields are counted after its last ")".
std::optional<std::uint32_t> parentFromStat(const QByteArray& stat);

}  // namespace platform
