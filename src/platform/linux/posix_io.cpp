#include "platform/linux/posix_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::detail {

namespace {

// Linux moves at most about 2 GiB in one call; larger requests are cut to this.
constexpr std::size_t kLargestCall = std::size_t{1} << 30;

// Calls `once(bytes, count)` (one write of the system's kind) until all of `size` bytes
// are written, going on after short counts and signals.
template <typename WriteOnce>
bool writeEverything(const void* data, std::size_t size, WriteOnce once)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = once(bytes, std::min(size, kLargestCall));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t readSome(int fd, void* into, std::size_t size)
{
    ssize_t got = -1;
    do {
        got = ::read(fd, into, std::min(size, kLargestCall));
    } while (got < 0 && errno == EINTR);
    return got;
}

ssize_t readSomeAt(int fd, void* into, std::size_t size, off_t offset)
{
    ssize_t got = -1;
    do {
        got = ::pread(fd, into, std::min(size, kLargestCall), offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    return writeEverything(data, size, [fd](const char* bytes, std::size_t count) { return ::write(fd, bytes, count); });
}

bool writeAllAt(int fd, const void* data, std::size_t size, off_t offset)
{
    return writeEverything(data, size, [fd, &offset](const char* bytes, std::size_t count) {
        const ssize_t written = ::pwrite(fd, bytes, count, offset);
        if (written > 0)
            offset += written;
        return written;
    });
}

bool sendAll(int socket, const void* data, std::size_t size)
{
    return writeEverything(data, size, [socket](const char* bytes, std::size_t count) {
        return ::send(socket, bytes, count, MSG_NOSIGNAL);
    });
}

}  // namespace platform::detail
