#include "platform/process_integrity.h"

#include "base/errors.h"
#include "platform/linux/file_descriptor.h"
#include "platform/running_program.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// One line of /proc/self/maps that maps code from a file.
struct CodeMapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uint64_t offset = 0;
    QString path;
    bool deleted = false;
};

// "start-end perms offset major:minor inode path", the path being the rest of
// the line (it may hold blanks).
std::optional<CodeMapping> parseMapping(const QByteArray& line)
{
    QList<QByteArray> fields;
    qsizetype at = 0;
    while (fields.size() < 5) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const qsizetype from = at;
        while (at < line.size() && line[at] != ' ')
            ++at;
        if (from == at)
            return std::nullopt;
        fields.append(line.mid(from, at - from));
    }
    QByteArray path = line.mid(at).trimmed();
    const QList<QByteArray> range = fields[0].split('-');
    if (range.size() != 2 || !fields[1].contains('x') || fields[4] == "0" || !path.startsWith('/'))
        return std::nullopt;
    CodeMapping mapping;
    mapping.start = range[0].toULongLong(nullptr, 16);
    mapping.end = range[1].toULongLong(nullptr, 16);
    mapping.offset = fields[2].toULongLong(nullptr, 16);
    if (path.endsWith(" (deleted)")) {
        mapping.deleted = true;
        path.chop(10);
    }
    mapping.path = QFile::decodeName(path);
    return mapping;
}

std::vector<CodeMapping> codeMappings()
{
    std::vector<CodeMapping> mappings;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return mappings;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (std::optional<CodeMapping> mapping = parseMapping(line))
            mappings.push_back(*mapping);
    }
    return mappings;
}

// Compares the mapped bytes with the file's, up to the file's end (the last
// page of a mapping reaches past it).
bool mappingMatchesFile(const CodeMapping& mapping, int fd)
{
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<char> buffer(kPiece);
    const auto* memory = reinterpret_cast<const char*>(mapping.start);
    const std::size_t length = mapping.end - mapping.start;
    for (std::size_t done = 0; done < length;) {
        const std::size_t want = std::min(kPiece, length - done);
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(mapping.offset + done));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (std::memcmp(buffer.data(), memory + done, static_cast<std::size_t>(got)) != 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::optional<Tracer> attachedTracer()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("TracerPid:"))
            continue;
        const std::int64_t pid = line.mid(10).trimmed().toLongLong();
        if (pid <= 0)
            return std::nullopt;
        return Tracer{pid, QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()};
    }
    return std::nullopt;
}

QStringList ownCodeFiles()
{
    QStringList files;
    try {
        files.append(runningProgramFile());
    } catch (const base::FileSystemError&) {
        // Without its own path the check still covers the loaded libraries.
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownCodeFiles), &info) != 0 && info.dli_fname) {
        const QString library = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath();
        if (!library.isEmpty() && !files.contains(library))
            files.append(library);
    }
    return files;
}

QStringList modifiedCodeFiles(const QStringList& files)
{
    QStringList modified;
    for (const CodeMapping& mapping : codeMappings()) {
        if (!files.contains(mapping.path) || modified.contains(mapping.path))
            continue;
        // The device and inode of a mapping are not compared: on layered file
        // systems they name the layer, not the file that open() gives.
        bool same = !mapping.deleted;
        if (same) {
            detail::FileDescriptor fd(::open(QFile::encodeName(mapping.path).constData(), O_RDONLY | O_CLOEXEC));
            same = fd.isValid() && mappingMatchesFile(mapping, fd.get());
        }
        if (!same)
            modified.append(mapping.path);
    }
    return modified;
}

}  // namespace platform
