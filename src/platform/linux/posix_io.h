#pragma once

#include <cstddef>
#include <sys/types.h>

namespace platform::detail {

// The descriptor-level primitives that every file of the backend uses. Each
// retries a call that a signal interrupted (EINTR); on failure it returns -1
// (false for writeAll) with errno set by the failing call.

// open(2) with the given flags (O_CLOEXEC is the caller's to add).
int openRetrying(const char* path, int flags, mode_t mode = 0);

// One read(2) of at most `size` bytes; 0 at the end.
ssize_t readSome(int fd, void* into, std::size_t size);

// One pread(2) of at most `size` bytes at `offset`; 0 at the end.
ssize_t readSomeAt(int fd, void* into, std::size_t size, off_t offset);

// Writes all `size` bytes, going on after short writes.
bool writeAll(int fd, const void* data, std::size_t size);

// Writes all `size` bytes at `offset` with pwrite(2), going on after short writes.
bool writeAllAt(int fd, const void* data, std::size_t size, off_t offset);

// Writes all `size` bytes to a connected socket with send(2); a peer that has
// gone is EPIPE, never SIGPIPE.
bool sendAll(int socket, const void* data, std::size_t size);

}  // namespace platform::detail
