#include "platform/file_content.h"

#include "base/errors.h"
#include "platform/linux/owner_only.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

void writeFileContent(const QString& path, const QByteArray& bytes, FlushToDisk flush)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("open"), path, errno);

    auto fail = [&](const char* operation) {
        const int error = errno;
        ::close(fd);
        throw base::FileSystemError::fromErrno(QString::fromLatin1(operation), path, error);
    };
    try {
        detail::makeOwnerOnly(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t count = ::write(fd, data, left);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("write");
        }
        data += count;
        left -= static_cast<std::size_t>(count);
    }
    if (flush == FlushToDisk::Yes && ::fsync(fd) != 0)
        fail("fsync");
    if (::close(fd) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("close"), path, errno);
}

void finishPrivateFile(const QString& path)
{
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("open"), path, errno);
    try {
        detail::makeOwnerOnly(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        throw base::FileSystemError::fromErrno(QStringLiteral("fsync"), path, error);
    }
    if (::close(fd) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("close"), path, errno);
}

}  // namespace platform
