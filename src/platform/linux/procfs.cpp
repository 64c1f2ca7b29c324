#include "platform/linux/procfs.h"

#include "base/file_descriptor.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

using base::FileDescriptor;

namespace {

std::optional<QByteArray> readSmallFile(int directory, const char* name)
{
    FileDescriptor file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    return content;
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

}  // namespace

std::optional<std::uint32_t> parentFromStat(const QByteArray& stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the name: state, then the parent id.
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const std::uint32_t ppid = fields[1].toUInt(&ok);
    return ok ? std::optional<std::uint32_t>(ppid) : std::nullopt;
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

ProcfsReader::ProcfsReader(const char* procRoot)
    : m_root(procRoot)
{
}

std::vector<ProcfsProcess> ProcfsReader::read()
{
    std::vector<ProcfsProcess> processes;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(m_root.constData()), ::closedir);
    if (!directory)
        return processes;
    const int rootFd = ::dirfd(directory.get());
    std::unordered_map<std::uint32_t, Known> known;
    while (const dirent* entry = ::readdir(directory.get())) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9'
            || !std::all_of(name, name + std::char_traits<char>::length(name), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        bool ok = false;
        const std::uint32_t pid = QByteArray(name).toUInt(&ok);
        if (!ok)
            continue;
        // Paths below the /proc descriptor save opening each process's folder.
        const QByteArray folder = QByteArray(name) + '/';
        std::optional<QString> exe = readExeLink(rootFd, (folder + "exe").constData());
        // Without a readable link (kernel threads, other users' processes) the
        // kernel's short name tells whether the pid still runs the same program.
        const std::optional<QString> comm = exe ? std::nullopt : readComm(rootFd, (folder + "comm").constData());
        const auto seen = m_known.find(pid);
        if (seen != m_known.end() && seen->second.exe == exe && (exe || (comm && *comm == seen->second.process.exeName))) {
            processes.push_back(seen->second.process);
            known.emplace(pid, std::move(seen->second));
            continue;
        }
        const std::optional<QByteArray> stat = readSmallFile(rootFd, (folder + "stat").constData());
        const std::optional<std::uint32_t> ppid = stat ? parentFromStat(*stat) : std::nullopt;
        if (!ppid)
            continue;
        ProcfsProcess item;
        item.pid = pid;
        item.ppid = *ppid;
        if (exe)
            item.exeName = baseName(*exe);
        if (item.exeName.isEmpty())
            item.exeName = comm ? *comm : readComm(rootFd, (folder + "comm").constData()).value_or(QString());
        processes.push_back(item);
        known.emplace(pid, Known{std::move(exe), std::move(item)});
    }
    m_known = std::move(known);
    std::sort(processes.begin(), processes.end(),
              [](const ProcfsProcess& a, const ProcfsProcess& b) { return a.pid < b.pid; });
    return processes;
}

}  // namespace platform
