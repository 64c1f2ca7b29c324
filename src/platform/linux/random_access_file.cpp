#include "platform/random_access_file.h"

#include "platform/linux/posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void throwFileError(int error, const char* what, const std::filesystem::path& path)
{
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

int fdOf(std::intptr_t native)
{
    return static_cast<int>(native);
}

}  // namespace

RandomAccessFile::~RandomAccessFile()
{
    close();
}

void RandomAccessFile::open(const std::filesystem::path& path, Mode mode)
{
    close();
    const int flags = mode == Mode::Create ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY;
    const int fd = detail::openRetrying(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throwFileError(errno, mode == Mode::Create ? "cannot create" : "cannot open", path);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        throwFileError(error, "cannot read the status of", path);
    }
    m_native = fd;
    m_lengthAtOpen = status.st_size;
}

void RandomAccessFile::close()
{
    if (m_native != kClosed) {
        // A read-only file has nothing to lose, and a written one was written
        // with pwrite: what close could still report is for fsync to find.
        ::close(fdOf(m_native));
        m_native = kClosed;
    }
}

std::size_t RandomAccessFile::readAt(std::int64_t offset, std::span<std::uint8_t> into,
                                     const std::filesystem::path& path)
{
    const ssize_t got = detail::readSomeAt(fdOf(m_native), into.data(), into.size(), offset);
    if (got < 0)
        throwFileError(errno, "cannot read", path);
    return static_cast<std::size_t>(got);
}

void RandomAccessFile::writeAllAt(std::int64_t offset, std::span<const std::uint8_t> data,
                                  const std::filesystem::path& path)
{
    if (!detail::writeAllAt(fdOf(m_native), data.data(), data.size(), offset))
        throwFileError(errno, "cannot write", path);
}

FileStatus fileStatusOf(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throwFileError(errno, "cannot read the status of", path);
    // Whole seconds: the nanoseconds are dropped, which floors also before the epoch.
    return {static_cast<std::uint32_t>(status.st_mode), static_cast<std::int64_t>(status.st_mtim.tv_sec)};
}

}  // namespace platform
