#pragma once

#include "base/errors.h"

#include <QString>

#include <cerrno>
#include <sys/stat.h>

namespace platform::detail {

// Gives an open file of ours exactly the owner-only mode 0600, whatever the
// umask let open() create it with, and tightens a file left wider by an older
// build. Throws base::FileSystemError naming `path`.
inline void makeOwnerOnly(int fd, const QString& path)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("stat"), path, errno);
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("chmod"), path, errno);
}

}  // namespace platform::detail
