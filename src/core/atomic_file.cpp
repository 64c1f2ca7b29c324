#include "core/atomic_file.h"

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/time_text.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

using base::FileDescriptor;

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

void writeAll(int fd, const QByteArray& bytes, const QString& path)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(std::min<qint64>(left, kReadPiece)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot write file"), path, errno);
        }
        data += written;
        left -= written;
    }
}

int openTemporary(const QString& file, QString* tempPath, FileAccess access)
{
    // The stamp never repeats within the process; a leftover of an earlier
    // process with the same id could still hold a name, so try a fresh one.
    for (int attempt = 0;; ++attempt) {
        *tempPath = atomicTempName(file);
        const int fd = ::open(nativePath(*tempPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, fileMode(access));
        if (fd >= 0) {
            // The umask only ever takes bits away; set the mode exactly.
            if (::fchmod(fd, fileMode(access)) != 0) {
                const int error = errno;
                ::close(fd);
                ::unlink(nativePath(*tempPath).constData());
                throw base::FileSystemError::fromErrno(QStringLiteral("Cannot set the mode of file"), *tempPath,
                                                       error);
            }
            return fd;
        }
        if (errno == EEXIST && attempt < 3)
            continue;
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot open file"), *tempPath, errno);
    }
}

void removeQuietly(const QString& path)
{
    if (!path.isEmpty())
        ::unlink(nativePath(path).constData());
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
    FileDescriptor fd(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isValid())
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot open folder"), folder, errno);
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot flush folder"), folder, errno);
}

void writeBytesAtomic(const QString& file, const QByteArray& bytes, FileAccess access)
{
    const QString folder = parentOf(file);
    createFolderChain(folder, access);
    QString tempPath;
    try {
        FileDescriptor fd(openTemporary(file, &tempPath, access));
        writeAll(fd.get(), bytes, tempPath);
        if (::fsync(fd.get()) != 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot flush file"), tempPath, errno);
        if (fd.close() != 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot close file"), tempPath, errno);
        if (::rename(nativePath(tempPath).constData(), nativePath(file).constData()) != 0)
            throw base::FileSystemError::fromErrno(
                QStringLiteral("Cannot rename file to '%1'").arg(file), tempPath, errno);
    } catch (...) {
        removeQuietly(tempPath);
        throw;
    }
    // The content is whole on the disk either way; only the new name could
    // still be lost to a power cut, so a failure here is not the write's.
    try {
        syncFolder(folder);
    } catch (const base::FileSystemError&) {
    }
}

void writeTextAtomic(const QString& file, const QString& text, FileAccess access)
{
    writeBytesAtomic(file, text.toUtf8(), access);
}

base::Future<void> writeBytesAtomicAsync(QString file, QByteArray bytes, FileAccess access)
{
    base::Completer<void> completer;
    base::Loop& loop = base::currentLoop();
    std::thread([completer, &loop, file = std::move(file), bytes = std::move(bytes), access] {
        std::exception_ptr failure;
        try {
            writeBytesAtomic(file, bytes, access);
        } catch (...) {
            failure = std::current_exception();
        }
        loop.post([completer, failure] {
            if (failure)
                completer.fail(failure);
            else
                completer.complete();
        });
    }).detach();
    return completer.future();
}

base::Future<void> writeTextAtomicAsync(QString file, QString text, FileAccess access)
{
    return writeBytesAtomicAsync(std::move(file), text.toUtf8(), access);
}

QByteArray readWholeFile(const QString& file)
{
    const int rawFd = ::open(nativePath(file).constData(), O_RDONLY | O_CLOEXEC);
    if (rawFd < 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot open file"), file, errno);
    FileDescriptor fd(rawFd);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot get length of file"), file, errno);

    auto readInto = [&](char* into, qint64 size) -> qint64 {
        for (;;) {
            const ssize_t got = ::read(fd.get(), into, static_cast<size_t>(size));
            if (got >= 0)
                return got;
            if (errno != EINTR)
                throw base::FileSystemError::fromErrno(QStringLiteral("Cannot read file"), file, errno);
        }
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
    const int rawFd = ::open(nativePath(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (rawFd < 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot open file"), file, errno);
    FileDescriptor fd(rawFd);
    if (::fstat(fd.get(), &info) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("Cannot get length of file"), file, errno);
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray bytes(std::clamp<qint64>(info.st_size, 0, limit), Qt::Uninitialized);
    qint64 done = 0;
    while (done < limit) {
        if (done == bytes.size())
            bytes.resize(std::min(limit, std::max<qint64>(2 * done, kUnknownLengthPiece)));
        const ssize_t got = ::read(fd.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("Cannot read file"), file, errno);
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

base::Future<std::optional<QByteArray>> readRegularFileAtMostAsync(QString file, qint64 limit)
{
    base::Completer<std::optional<QByteArray>> completer;
    base::Loop& loop = base::currentLoop();
    std::thread([completer, &loop, file = std::move(file), limit] {
        std::exception_ptr failure;
        std::optional<QByteArray> bytes;
        try {
            bytes = readRegularFileAtMost(file, limit);
        } catch (...) {
            failure = std::current_exception();
        }
        loop.post([completer, failure, bytes = std::move(bytes)] {
            if (failure)
                completer.fail(failure);
            else
                completer.complete(bytes);
        });
    }).detach();
    return completer.future();
}

QString readTextFile(const QString& file)
{
    return QString::fromUtf8(readWholeFile(file));
}

}  // namespace core
