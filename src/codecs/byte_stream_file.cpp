#include "codecs/byte_stream_file.h"

#include "codecs/codec_exception.h"
#include <algorithm>
#include <cstring>

namespace codecs {

FileHandle::FileHandle(std::filesystem::path path, Mode mode)
    : m_path(std::move(path))
{
    if (mode != Mode::Closed)
        open(mode);
}

FileHandle::~FileHandle()
{
    close();
}

void FileHandle::open(Mode mode)
{
    close();
    if (mode == Mode::Closed)
        return;
    m_file.open(m_path, mode == Mode::Write ? platform::RandomAccessFile::Mode::Create
                                            : platform::RandomAccessFile::Mode::Read);
    m_length = m_file.lengthAtOpen();
    m_position = 0;
}

void FileHandle::ensureOpen()
{
    if (!m_file.isOpen())
        open(Mode::Read);
}

void FileHandle::close()
{
    m_file.close();
}

std::size_t FileHandle::read(std::span<std::uint8_t> into)
{
    ensureOpen();
    const std::size_t got = m_file.readAt(m_position, into, m_path);
    m_position += static_cast<std::int64_t>(got);
    return got;
}

void FileHandle::write(std::span<const std::uint8_t> data)
{
    if (!m_file.isOpen())
        throw StateError("cannot write " + m_path.string() + ": the file is closed");
    m_file.writeAllAt(m_position, data, m_path);
    m_position += static_cast<std::int64_t>(data.size());
    m_length = std::max(m_length, m_position);
}

BufferedFileReader::BufferedFileReader(std::shared_ptr<FileHandle> handle)
    : m_handle(std::move(handle))
{
    m_handle->ensureOpen();
    m_fileLength = m_handle->length();
    m_capacity = static_cast<std::size_t>(std::clamp<std::int64_t>(m_fileLength, 8, kMaxCapacity));
}

BufferedFileReader::BufferedFileReader(const BufferedFileReader& other, std::size_t capacity)
    : m_handle(other.m_handle)
    , m_fileLength(other.m_fileLength)
    , m_bufferStart(other.m_bufferStart)
    , m_capacity(std::max<std::size_t>(capacity, 8))
{
}

std::size_t BufferedFileReader::readDirect(std::int64_t at, std::span<std::uint8_t> into)
{
    m_handle->seek(at);
    std::size_t done = 0;
    while (done < into.size()) {
        const std::size_t got = m_handle->read(into.subspan(done));
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void BufferedFileReader::refill(std::int64_t at, std::size_t minimum)
{
    m_handle->ensureOpen();
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(m_capacity);
    const bool sequential = m_valid > 0 && at >= m_bufferStart
        && at < m_bufferStart + static_cast<std::int64_t>(m_valid + m_capacity);
    std::size_t amount = sequential ? m_capacity : std::max(minimum, std::min(m_capacity, kJumpRead));
    amount = std::min(amount, m_capacity);
    amount = static_cast<std::size_t>(std::clamp<std::int64_t>(m_fileLength - at, 0, static_cast<std::int64_t>(amount)));
    m_valid = 0;
    m_bufferStart = at;
    m_valid = readDirect(at, std::span(m_buffer.get(), amount));
}

std::uint64_t BufferedFileReader::valueAt(std::int64_t index, int width)
{
    if (index < 0 || index + width > m_fileLength)
        return 0;
    if (!holds(index, static_cast<std::size_t>(width))) {
        refill(index);
        if (m_valid < static_cast<std::size_t>(width))
            return 0;
    }
    const std::uint8_t* p = m_buffer.get() + (index - m_bufferStart);
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= std::uint64_t(p[i]) << (8 * i);
    return value;
}

std::size_t BufferedFileReader::readInto(std::int64_t at, std::span<std::uint8_t> into)
{
    if (at < 0)
        throw RangeError("position", at, 0, m_fileLength);
    const std::int64_t limit = m_fileLength - at;
    if (limit < 1 || into.empty())
        return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(limit, static_cast<std::int64_t>(into.size())));
    into = into.first(n);
    if (m_capacity < n)
        return readDirect(at, into);
    if (!holds(at, n))
        refill(at, n);
    std::size_t copied = 0;
    if (at >= m_bufferStart && at < m_bufferStart + static_cast<std::int64_t>(m_valid)) {
        copied = std::min(n, static_cast<std::size_t>(m_bufferStart + static_cast<std::int64_t>(m_valid) - at));
        std::memcpy(into.data(), m_buffer.get() + (at - m_bufferStart), copied);
    }
    if (copied < n)
        copied += readDirect(at + static_cast<std::int64_t>(copied), into.subspan(copied));
    return copied;
}

std::vector<std::uint8_t> BufferedFileReader::bytesAt(std::int64_t at, std::int64_t n)
{
    if (at < 0)
        throw RangeError("position", at, 0, m_fileLength);
    if (at >= m_fileLength || n < 1)
        return {};
    n = std::min(n, m_fileLength - at);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    bytes.resize(readInto(at, bytes));
    return bytes;
}

FileInputStream::FileInputStream(std::shared_ptr<BufferedFileReader> reader, std::int64_t base, std::int64_t end)
    : m_reader(std::move(reader))
    , m_base(base)
    , m_end(std::max<std::int64_t>(end, 0))
{
}

std::uint8_t FileInputStream::readByte()
{
    if (m_position >= m_end)
        return 0;
    const auto value = static_cast<std::uint8_t>(m_reader->valueAt(m_base + m_position, 1));
    ++m_position;
    return value;
}

std::uint64_t FileInputStream::readFixed(int width)
{
    if (m_end - m_position < width) {
        m_position = m_end;
        return 0;
    }
    const std::uint64_t value = m_reader->valueAt(m_base + m_position, width);
    m_position += width;
    return value;
}

std::unique_ptr<ByteInputStream> FileInputStream::subStream(std::int64_t p, std::int64_t n)
{
    p = std::clamp<std::int64_t>(p, 0, m_end);
    if (n < 0 || n > m_end - p)
        n = m_end - p;
    return std::make_unique<FileInputStream>(m_reader, m_base + p, n);
}

std::unique_ptr<FileInputStream> FileInputStream::windowWithOwnReader(std::int64_t p, std::int64_t n, std::size_t capacity)
{
    p = std::clamp<std::int64_t>(p, 0, m_end);
    if (n < 0 || n > m_end - p)
        n = m_end - p;
    auto reader = std::make_shared<BufferedFileReader>(*m_reader, capacity);
    return std::make_unique<FileInputStream>(std::move(reader), m_base + p, n);
}

std::size_t FileInputStream::read(std::span<std::uint8_t> into)
{
    const std::size_t n = std::min<std::size_t>(into.size(), static_cast<std::size_t>(remaining()));
    if (n == 0)
        return 0;
    const std::size_t got = m_reader->readInto(m_base + m_position, into.first(n));
    m_position += static_cast<std::int64_t>(got);
    return got;
}

SharedBytes FileInputStream::toBytes()
{
    std::vector<std::uint8_t> bytes = m_reader->bytesAt(m_base + m_position, remaining());
    m_position += static_cast<std::int64_t>(bytes.size());
    return SharedBytes(std::move(bytes));
}

void FileInputStream::close()
{
    m_reader->close();
    m_position = 0;
    m_end = 0;
}

std::unique_ptr<FileInputStream> openFileForReading(const std::filesystem::path& path)
{
    auto handle = std::make_shared<FileHandle>(path, FileHandle::Mode::Read);
    auto reader = std::make_shared<BufferedFileReader>(handle);
    const std::int64_t length = reader->fileLength();
    return std::make_unique<FileInputStream>(std::move(reader), 0, length);
}

FileOutputStream::FileOutputStream(const std::filesystem::path& path, std::size_t bufferSize)
    : m_handle(path, FileHandle::Mode::Write)
    , m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(bufferSize, 1)))
    , m_capacity(std::max<std::size_t>(bufferSize, 1))
{
}

FileOutputStream::~FileOutputStream()
{
    try {
        close();
    } catch (const std::exception&) {
        // The owner that cares about the file calls close() itself and sees the failure.
    }
}

void FileOutputStream::writeBytes(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return;
    if (m_fill + data.size() >= m_capacity)
        flush();
    if (data.size() < m_capacity) {
        std::memcpy(m_buffer.get() + m_fill, data.data(), data.size());
        m_fill += data.size();
    } else {
        m_handle.write(data);
    }
    m_total += data.size();
}

void FileOutputStream::flush()
{
    if (m_handle.isOpen() && m_fill > 0)
        m_handle.write({m_buffer.get(), m_fill});
    m_fill = 0;
}

void FileOutputStream::close()
{
    if (!m_handle.isOpen())
        return;
    flush();
    m_handle.close();
}

SharedBytes FileOutputStream::readBack(std::int64_t start, std::optional<std::int64_t> end)
{
    const auto length = static_cast<std::int64_t>(m_total);
    const std::int64_t from = start < 0 ? length + start : start;
    const std::int64_t to = !end ? length : (*end < 0 ? length + *end : *end);
    if (from < 0 || from > length)
        throw RangeError("start", start, -length, length);
    if (to < from || to > length)
        throw RangeError("end", end.value_or(length), from, length);
    const std::int64_t unflushedStart = length - static_cast<std::int64_t>(m_fill);
    if (from >= unflushedStart)
        return SharedBytes::copyOf(std::span(m_buffer.get() + (from - unflushedStart), static_cast<std::size_t>(to - from)));
    flush();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from));
    // Writing goes on at the end, also when reading fails: every later offset depends on it.
    struct BackToTheEnd {
        FileHandle& handle;
        std::int64_t at;
        ~BackToTheEnd() { handle.seek(at); }
    } backToTheEnd{m_handle, m_handle.position()};
    m_handle.seek(from);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t got = m_handle.read(std::span(bytes).subspan(done));
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);
    return SharedBytes(std::move(bytes));
}

std::unique_ptr<FileOutputStream> openFileForWriting(const std::filesystem::path& path)
{
    return std::make_unique<FileOutputStream>(path);
}

}  // namespace codecs
