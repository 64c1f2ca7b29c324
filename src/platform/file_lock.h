#pragma once

#include <QString>

#include <memory>

namespace platform {

// An exclusive lock on a whole file, held while the object lives. Other
// processes (and other opens in this one) cannot take it meanwhile.
class FileLock {
public:
    virtual ~FileLock() = default;

    // Gives the lock up and closes the file; the file itself stays. Releasing
    // twice does nothing.
    virtual void release() noexcept = 0;
    virtual bool isHeld() const = 0;
};

// Opens `path` for appending, creating it (owner access only) when missing,
// and locks it without waiting. Throws base::FileSystemError when the file
// cannot be opened or another holder has the lock.
std::unique_ptr<FileLock> lockFileExclusive(const QString& path);

}  // namespace platform
