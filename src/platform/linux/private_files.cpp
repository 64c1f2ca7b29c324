#include "platform/private_files.h"

#include "base/errors.h"
#include "platform/linux/file_descriptor.h"
#include "platform/linux/posix_io.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The descriptor holds the only reference to the file; /proc/self/fd/N opens
// that same file again, also after it lost its name.
class UnnamedFile final : public ScratchFile {
public:
    explicit UnnamedFile(detail::FileDescriptor fd)
        : m_fd(std::move(fd))
    {
    }

    QString path() const override { return QStringLiteral("/proc/self/fd/%1").arg(m_fd.get()); }

private:
    detail::FileDescriptor m_fd;
};

}  // namespace

std::unique_ptr<ScratchFile> createScratchFile(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    int fd = detail::openRetrying(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: name one, then take the name away at once.
        QByteArray name = native + "/.varnoquin-scratch-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0 && ::unlink(name.constData()) != 0) {
            const int error = errno;
            ::close(fd);
            throw base::FileSystemError::fromErrno(QStringLiteral("unlink"), QFile::decodeName(name), error);
        }
    }
    if (fd < 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("create scratch file"), folder, errno);
    return std::make_unique<UnnamedFile>(detail::FileDescriptor(fd));
}

bool isOwnedByCurrentUser(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid == ::getuid();
}

}  // namespace platform
