#include "platform/append_only_file.h"

#include "base/errors.h"
#include "platform/linux/owner_only.h"
#include "platform/linux/posix_io.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

class PosixAppendOnlyFile final : public AppendOnlyFile {
public:
    PosixAppendOnlyFile(int fd, QString path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    ~PosixAppendOnlyFile() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    std::size_t writeSome(std::span<const char> bytes) override
    {
        for (;;) {
            const ssize_t count = ::write(openFd(), bytes.data(), bytes.size());
            if (count >= 0)
                return static_cast<std::size_t>(count);
            if (errno != EINTR)
                throw base::FileSystemError::fromErrno(QStringLiteral("write"), m_path, errno);
        }
    }

    std::uint64_t size() override
    {
        struct stat status {};
        if (::fstat(openFd(), &status) != 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("fstat"), m_path, errno);
        return static_cast<std::uint64_t>(status.st_size);
    }

    void truncate(std::uint64_t size) override
    {
        int result = 0;
        do {
            result = ::ftruncate(openFd(), static_cast<off_t>(size));
        } while (result != 0 && errno == EINTR);
        if (result != 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("ftruncate"), m_path, errno);
    }

    void dataSync() override
    {
        int result = 0;
        do {
            result = ::fdatasync(openFd());
        } while (result != 0 && errno == EINTR);
        if (result != 0)
            throw base::FileSystemError::fromErrno(QStringLiteral("fdatasync"), m_path, errno);
    }

    void close() override
    {
        const int fd = m_fd.exchange(-1);
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
            throw base::FileSystemError::fromErrno(QStringLiteral("close"), m_path, errno);
    }

private:
    int openFd() const
    {
        const int fd = m_fd.load();
        if (fd < 0)
            throw base::FileSystemError(QStringLiteral("write"), m_path, QStringLiteral("file is closed"));
        return fd;
    }

    std::atomic<int> m_fd;
    QString m_path;
};

}  // namespace

std::unique_ptr<AppendOnlyFile> openAppendOnlyFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = detail::openRetrying(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("open"), path, errno);
    auto file = std::make_unique<PosixAppendOnlyFile>(fd, path);
    detail::makeOwnerOnly(fd, path);
    return file;
}

}  // namespace platform
