#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

// A file that only grows at its end, as a log does. Created with access for the
// owner only (0600) when missing. Failures throw base::FileSystemError.
class AppendOnlyFile {
public:
    virtual ~AppendOnlyFile() = default;

    // One write at the end of the file. Answers how many bytes the system took,
    // which may be fewer than given (a full disk, a file size limit).
    virtual std::size_t writeSome(std::span<const char> bytes) = 0;

    // Size of the file now.
    virtual std::uint64_t size() = 0;

    // Cuts the file back to `size` bytes.
    virtual void truncate(std::uint64_t size) = 0;

    // Puts the written data on the disk. Blocks: call it off the loop thread.
    // Safe to call while another thread writes.
    virtual void dataSync() = 0;

    // Closing twice does nothing.
    virtual void close() = 0;
};

std::unique_ptr<AppendOnlyFile> openAppendOnlyFile(const QString& path);

}  // namespace platform
