#include "platform/file_lock.h"

#include "base/errors.h"
#include "platform/linux/file_descriptor.h"
#include "platform/linux/owner_only.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace platform {
namespace {

// flock, not fcntl record locks: a process cannot see its own record locks,
// and closing any descriptor of the file would drop them.
class FlockFileLock final : public FileLock {
public:
    explicit FlockFileLock(detail::FileDescriptor fd)
        : m_fd(std::move(fd))
    {
    }
    ~FlockFileLock() override { release(); }

    void release() noexcept override
    {
        if (!m_fd.isValid())
            return;
        ::flock(m_fd.get(), LOCK_UN);
        m_fd.reset();
    }

    bool isHeld() const override { return m_fd.isValid(); }

private:
    detail::FileDescriptor m_fd;
};

}  // namespace

std::unique_ptr<FileLock> lockFileExclusive(const QString& path)
{
    detail::FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.isValid())
        throw base::FileSystemError::fromErrno(QStringLiteral("open lock file"), path, errno);
    detail::makeOwnerOnly(fd.get(), path);
    int result = 0;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("lock"), path, errno);
    return std::make_unique<FlockFileLock>(std::move(fd));
}

}  // namespace platform
