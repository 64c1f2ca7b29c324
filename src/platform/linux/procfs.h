#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// One process as /proc shows it.
struct ProcfsProcess {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    QString exeName;  // file name of the executable, else the kernel's short name
};

// Every numeric entry of `procRoot`, sorted by pid. Processes that end while
// being read are left out.
std::vector<ProcfsProcess> readProcessTable(const char* procRoot = "/proc");

// Target of the `exe` link under an open /proc/<pid> directory, without the
// " (deleted)" the kernel appends once the file is gone; none when unreadable.
std::optional<QString> readExeLink(int processDirectory);

// The parent id from the text of /proc/<pid>/stat: the name in parentheses may
// hold anything, so fields are counted after its last ")".
std::optional<std::uint32_t> parentFromStat(const QByteArray& stat);

}  // namespace platform
