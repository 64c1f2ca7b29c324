#pragma once

#include "codecs/byte_stream.h"
#include "platform/random_access_file.h"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace codecs {

// A random-access file. Opening records the length and sets the position to 0. Reads and writes
// happen at the handle's own position; failures raise std::system_error naming the path.
class FileHandle {
public:
    enum class Mode { Read, Write, Closed };

    // A handle in closed mode opens for reading when a read first needs it. Write mode creates
    // (truncating) the file and opens it for reading and writing.
    explicit FileHandle(std::filesystem::path path, Mode mode = Mode::Read);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    void open(Mode mode);
    void ensureOpen();
    void close();
    bool isOpen() const { return m_file.isOpen(); }

    const std::filesystem::path& path() const { return m_path; }
    std::int64_t length() const { return m_length; }
    std::int64_t position() const { return m_position; }
    void seek(std::int64_t position) { m_position = position; }
    // Reads at the position and advances by the count read; 0 at the end of the file.
    std::size_t read(std::span<std::uint8_t> into);
    // Writes everything at the position and advances.
    void write(std::span<const std::uint8_t> data);

private:
    std::filesystem::path m_path;
    platform::RandomAccessFile m_file;
    std::int64_t m_position = 0;
    std::int64_t m_length = 0;
};

// A read buffer over a file handle: whole buffers while access is sequential, at most 4 KiB (or
// what the caller needs) after a jump, and reads past the buffer's size go straight to the file.
class BufferedFileReader {
public:
    static constexpr std::size_t kMaxCapacity = 65536;
    static constexpr std::size_t kJumpRead = 4096;

    // The reader of a whole file: capacity is the file length limited to 64 KiB, at least 8.
    explicit BufferedFileReader(std::shared_ptr<FileHandle> handle);
    // A second reader over the same handle with its own capacity (at least 8); its first refill is
    // at the other reader's buffer start.
    BufferedFileReader(const BufferedFileReader& other, std::size_t capacity);

    std::int64_t fileLength() const { return m_fileLength; }
    std::size_t capacity() const { return m_capacity; }
    std::int64_t bufferStart() const { return m_bufferStart; }
    std::size_t validCount() const { return m_valid; }
    FileHandle& handle() { return *m_handle; }

    void refill(std::int64_t at, std::size_t minimum = 0);
    // The value of `width` bytes at `index`; 0 when they pass the file's end.
    std::uint64_t valueAt(std::int64_t index, int width);
    // Up to into.size() bytes at `at`; returns the count delivered.
    std::size_t readInto(std::int64_t at, std::span<std::uint8_t> into);
    // Up to n bytes at `at` as a new array. `at` below 0 raises RangeError "position".
    std::vector<std::uint8_t> bytesAt(std::int64_t at, std::int64_t n);
    void close() { m_handle->close(); }

private:
    bool holds(std::int64_t at, std::size_t count) const
    {
        return at >= m_bufferStart && at + static_cast<std::int64_t>(count) <= m_bufferStart + static_cast<std::int64_t>(m_valid);
    }
    std::size_t readDirect(std::int64_t at, std::span<std::uint8_t> into);

    std::shared_ptr<FileHandle> m_handle;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::int64_t m_fileLength = 0;
    std::int64_t m_bufferStart = 0;
    std::size_t m_capacity = 8;
    std::size_t m_valid = 0;
};

// A window of a file. A fixed-width read with fewer bytes left than its width gives 0 and moves to
// the end, and a byte read at the end gives 0: this is how a short or damaged file reads.
class FileInputStream final : public ByteInputStream {
public:
    FileInputStream(std::shared_ptr<BufferedFileReader> reader, std::int64_t base, std::int64_t end);

    std::int64_t position() const override { return m_position; }
    std::int64_t remaining() override { return std::max<std::int64_t>(m_end - m_position, 0); }
    std::uint8_t readByte() override;
    std::unique_ptr<ByteInputStream> subStream(std::int64_t p, std::int64_t n) override;
    void seek(std::int64_t p) override { m_position = std::clamp<std::int64_t>(p, 0, m_end); }
    std::size_t read(std::span<std::uint8_t> into) override;
    SharedBytes toBytes() override;
    using ByteInputStream::read;

    std::int64_t base() const { return m_base; }
    std::int64_t end() const { return m_end; }
    const std::shared_ptr<BufferedFileReader>& reader() const { return m_reader; }
    // A window with a reader of its own over the same handle, for scanning apart from this one.
    std::unique_ptr<FileInputStream> windowWithOwnReader(std::int64_t p, std::int64_t n, std::size_t capacity);
    // Closes the file handle; the window becomes empty.
    void close();

protected:
    std::uint64_t readFixed(int width) override;

private:
    std::shared_ptr<BufferedFileReader> m_reader;
    std::int64_t m_base;
    std::int64_t m_position = 0;
    std::int64_t m_end;
};

// The whole file as a window, for reading.
std::unique_ptr<FileInputStream> openFileForReading(const std::filesystem::path& path);

// A file written through a 1 MiB buffer. Read-back copies from the buffer when the range has not
// been flushed, and otherwise flushes and reads the file; writing always continues at the end.
class FileOutputStream final : public OutputSink {
public:
    static constexpr std::size_t kBufferSize = 1048576;

    // Creates (truncating) the file.
    explicit FileOutputStream(const std::filesystem::path& path, std::size_t bufferSize = kBufferSize);
    ~FileOutputStream() override;

    void writeByte(std::uint8_t value) override
    {
        m_buffer[m_fill++] = value;
        ++m_total;
        if (m_fill == m_capacity)
            flush();
    }
    void writeBytes(std::span<const std::uint8_t> data) override;
    using OutputSink::writeBytes;
    std::uint64_t length() const override { return m_total; }
    SharedBytes readBack(std::int64_t start, std::optional<std::int64_t> end = {}) override;

    void flush();
    // Flushes when the file is open, then closes it. A second call does nothing.
    void close();
    std::size_t fill() const { return m_fill; }

private:
    FileHandle m_handle;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_capacity;
    std::size_t m_fill = 0;
    std::uint64_t m_total = 0;
};

std::unique_ptr<FileOutputStream> openFileForWriting(const std::filesystem::path& path);

}  // namespace codecs
