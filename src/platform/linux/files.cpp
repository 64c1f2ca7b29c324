#include "platform/files.h"

#include "base/errors.h"
#include "base/time_text.h"
#include "platform/file_content.h"
#include "platform/linux/file_descriptor.h"
#include "platform/linux/posix_io.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>  // renameat2
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using detail::FileDescriptor;

namespace {

constexpr qint64 kReadPiece = 16 * 1024 * 1024;
constexpr qint64 kUnknownLengthPiece = 64 * 1024;

std::atomic<std::int64_t> g_lastStamp{0};

std::int64_t nextTempStamp()
{
    const std::int64_t now = base::epochMicroseconds(std::chrono::system_clock::now());
    std::int64_t last = g_lastStamp.load(std::memory_order_relaxed);
    std::int64_t stamp;
    do {
        stamp = std::max(now, last + 1);
    } while (!g_lastStamp.compare_exchange_weak(last, stamp, std::memory_order_relaxed));
    return stamp;
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

bool isFolder(const QByteArray& path, int* errorNumber)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        *errorNumber = errno;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *errorNumber = ENOTDIR;
        return false;
    }
    return true;
}

QString parentOf(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

mode_t fileMode(FileAccess access) { return access == FileAccess::OwnerOnly ? 0600 : 0644; }
mode_t folderMode(FileAccess access) { return access == FileAccess::OwnerOnly ? 0700 : 0755; }

FileDescriptor openTemporary(const QString& file, QString* tempPath, FileAccess access)
{
    // The stamp never repeats within the process; a leftover of an earlier
    // process with the same id could still hold a name, so try a fresh one.
    for (int attempt = 0;; ++attempt) {
        *tempPath = atomicTempName(file);
        FileDescriptor fd(detail::openRetrying(nativePath(*tempPath).constData(),
                                               O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                                               fileMode(access)));
        if (fd.isValid()) {
            // The umask only ever takes bits away; set the mode exactly.
            if (::fchmod(fd.get(), fileMode(access)) != 0) {
                const int error = errno;
                fd.reset();
                ::unlink(nativePath(*tempPath).constData());
                throw base::FileSystemError::fromErrno(QStringLiteral("Cannot set the mode of file"), *tempPath,
                                                       error);
            }
            return fd;
        }
        if (errno == EEXIST && attempt < 3)
            continue;
        const int error = errno;
        const QString failed = *tempPath;
        tempPath->clear();
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot open file"), failed, error);
    }
}

// Renames `tempPath` onto `file` unless `file` exists. Returns 0, or the error (EEXIST when
// `file` was there).
int renameWithoutReplacing(const QByteArray& tempPath, const QByteArray& file)
{
    int renamed = ::renameat2(AT_FDCWD, tempPath.constData(), AT_FDCWD, file.constData(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: a hard link fails the same way
        // when the target exists, and the temporary name then goes.
        renamed = ::link(tempPath.constData(), file.constData());
        const int error = errno;
        ::unlink(tempPath.constData());
        errno = error;
    }
    return renamed == 0 ? 0 : errno;
}

}  // namespace

QString atomicTempName(const QString& file)
{
    return file + QStringLiteral(".tmp-") + QString::number(::getpid()) + QLatin1Char('-')
        + QString::number(nextTempStamp());
}

void createFolderChain(const QString& folder, FileAccess access)
{
    // Walk up to the first folder that exists, then create downwards.
    std::vector<QString> missing;
    QString current = folder;
    for (;;) {
        int errorNumber = 0;
        if (isFolder(nativePath(current), &errorNumber))
            break;
        if (errorNumber != ENOENT)
            throw base::FileSystemError::fromErrno(QStringLiteral("Creation failed"), current, errorNumber);
        missing.push_back(current);
        const QString parent = parentOf(current);
        if (parent == current)
            break;
        current = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(nativePath(*it).constData(), folderMode(access)) != 0) {
            int errorNumber = errno;
            // Another writer may have made it meanwhile.
            if (errorNumber == EEXIST && isFolder(nativePath(*it), &errorNumber))
                continue;
            throw base::FileSystemError::fromErrno(QStringLiteral("Creation failed"), *it, errorNumber);
        }
        if (::chmod(nativePath(*it).constData(), folderMode(access)) != 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot set the mode of folder"), *it, errno);
    }
}

void syncFolder(const QString& folder)
{
    FileDescriptor fd(detail::openRetrying(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isValid())
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot open folder"), folder, errno);
    // Some file systems cannot flush a folder (EINVAL); their renames are as durable as they get.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot flush folder"), folder, errno);
}

bool replaceFileAtomically(const QString& file, QByteArrayView bytes, FileAccess access, ExistingFile existing)
{
    QString tempPath;
    try {
        FileDescriptor fd = openTemporary(file, &tempPath, access);
        if (!detail::writeAll(fd.get(), bytes.data(), static_cast<std::size_t>(bytes.size())))
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot write file"), tempPath, errno);
        if (::fsync(fd.get()) != 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot flush file"), tempPath, errno);
        if (fd.close() != 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot close file"), tempPath, errno);
        if (existing == ExistingFile::Keep) {
            const int error = renameWithoutReplacing(nativePath(tempPath), nativePath(file));
            if (error == 0)
                return true;
            ::unlink(nativePath(tempPath).constData());
            tempPath.clear();
            if (error == EEXIST)
                return false;
            throw base::FileSystemError::fromErrno(
                QStringLiteral("Cannot rename file to '%1'").arg(file), tempPath, error);
        }
        if (::rename(nativePath(tempPath).constData(), nativePath(file).constData()) != 0)
            throw base::FileSystemError::fromErrno(
                QStringLiteral("Cannot rename file to '%1'").arg(file), tempPath, errno);
        return true;
    } catch (...) {
        if (!tempPath.isEmpty())
            ::unlink(nativePath(tempPath).constData());
        throw;
    }
}

void placeWrittenFile(const QString& written, const QString& target)
{
    finishPrivateFile(written);
    if (::rename(nativePath(written).constData(), nativePath(target).constData()) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("rename"), target, errno);
}

QByteArray readWholeFile(const QString& file)
{
    FileDescriptor fd(detail::openRetrying(nativePath(file).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid())
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot open file"), file, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot get length of file"), file, errno);

    auto readInto = [&](char* into, qint64 size) -> qint64 {
        const ssize_t got = detail::readSome(fd.get(), into, static_cast<std::size_t>(size));
        if (got < 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot read file"), file, errno);
        return got;
    };

    QByteArray bytes;
    const qint64 length = S_ISREG(info.st_mode) ? static_cast<qint64>(info.st_size) : 0;
    if (length > 0) {
        bytes.resize(length);
        qint64 done = 0;
        while (done < length) {
            const qint64 got = readInto(bytes.data() + done, std::min(kReadPiece, length - done));
            if (got == 0)
                break;
            done += got;
        }
        bytes.truncate(done);
    } else {
        // Files whose length the system does not report (such as /proc): read to the end.
        QByteArray piece(kUnknownLengthPiece, Qt::Uninitialized);
        for (;;) {
            const qint64 got = readInto(piece.data(), kUnknownLengthPiece);
            if (got == 0)
                break;
            bytes.append(piece.constData(), got);
        }
    }
    return bytes;
}

std::optional<QByteArray> readRegularFileAtMost(const QString& file, qint64 limit)
{
    // Opening a FIFO for reading waits for a writer and a device may never end: the kind is
    // checked first, without opening, and again on what was opened, without waiting.
    struct stat info {};
    if (::stat(nativePath(file).constData(), &info) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot open file"), file, errno);
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    FileDescriptor fd(
        detail::openRetrying(nativePath(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.isValid())
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot open file"), file, errno);
    if (::fstat(fd.get(), &info) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot get length of file"), file, errno);
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray bytes(std::clamp<qint64>(info.st_size, 0, limit), Qt::Uninitialized);
    qint64 done = 0;
    while (done < limit) {
        if (done == bytes.size())
            bytes.resize(std::min(limit, std::max<qint64>(2 * done, kUnknownLengthPiece)));
        const ssize_t got =
            detail::readSome(fd.get(), bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        if (got < 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot read file"), file, errno);
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

bool isFileOrFolder(const QString& path)
{
    struct stat info {};
    if (::stat(nativePath(path).constData(), &info) == 0)
        return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    throw base::FileSystemError::fromErrno(QStringLiteral("stat"), path, errno);
}

}  // namespace platform
