#include "platform/user_config.h"

#include "base/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return QFile::decodeName(entry->pw_dir);
    return QDir::rootPath();
}

// Closes a descriptor on every path.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

std::atomic<std::uint64_t> g_tempCounter{0};

}  // namespace

QString userConfigFolder()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = !configured.isEmpty() && QDir::isAbsolutePath(configured)
        ? configured
        : QDir(homeFolder()).filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("varnoquin"));
}

void createPrivateFolder(const QString& folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        throw base::FileSystemError(QStringLiteral("create folder"), parent, QStringLiteral("cannot create the folder"));
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw base::FileSystemError::fromErrno(QStringLiteral("create folder"), folder, errno);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("create folder"), folder, errno);
    if (!S_ISDIR(status.st_mode))
        throw base::FileSystemError(QStringLiteral("create folder"), folder, QStringLiteral("not a folder"));
    if ((status.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("restrict folder"), folder, errno);
}

void writePrivateFileAtomic(const QString& file, const QByteArray& bytes)
{
    const QString temp = file + QStringLiteral(".tmp-%1-%2").arg(::getpid()).arg(++g_tempCounter);
    const QByteArray nativeTemp = QFile::encodeName(temp);
    int fd = -1;
    do {
        fd = ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("create"), temp, errno);
    FileDescriptor owned(fd);
    auto fail = [&](const QString& operation, const QString& path, int error) {
        ::close(owned.release());
        ::unlink(nativeTemp.constData());
        throw base::FileSystemError::fromErrno(operation, path, error);
    };
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t count = ::write(fd, data, left);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("write"), temp, errno);
        }
        data += count;
        left -= static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0)
        fail(QStringLiteral("flush"), temp, errno);
    if (::close(owned.release()) != 0) {
        const int error = errno;
        ::unlink(nativeTemp.constData());
        throw base::FileSystemError::fromErrno(QStringLiteral("close"), temp, error);
    }
    if (::rename(nativeTemp.constData(), QFile::encodeName(file).constData()) != 0) {
        const int error = errno;
        ::unlink(nativeTemp.constData());
        throw base::FileSystemError::fromErrno(QStringLiteral("rename"), file, error);
    }
}

}  // namespace platform
