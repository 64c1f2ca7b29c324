#include "platform/file_content.h"

#include "base/errors.h"
#include "platform/linux/owner_only.h"
#include "platform/linux/posix_io.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

void writeFileContent(const QString& path, const QByteArray& bytes, FlushToDisk flush)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = detail::openRetrying(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
    if (!detail::writeAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())))
        fail("write");
    if (flush == FlushToDisk::Yes && ::fsync(fd) != 0)
        fail("fsync");
    if (::close(fd) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("close"), path, errno);
}

void finishPrivateFile(const QString& path)
{
    const int fd = detail::openRetrying(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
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
