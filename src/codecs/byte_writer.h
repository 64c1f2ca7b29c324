#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace codecs {

// Bytes in shared storage: a view that keeps the storage it points into alive, so it stays
// valid however long it is kept, also after the buffer it came from has grown.
class SharedBytes {
public:
    SharedBytes() = default;
    // Takes the vector over without copying.
    explicit SharedBytes(std::vector<std::uint8_t> bytes);
    SharedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
        : m_owner(std::move(owner))
        , m_data(data)
        , m_size(size)
    {
    }
    static SharedBytes copyOf(std::span<const std::uint8_t> bytes);

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::span<const std::uint8_t> span() const { return {m_data, m_size}; }
    operator std::span<const std::uint8_t>() const { return span(); }
    // A view of [offset, offset + count) sharing the storage; both are clamped to this view.
    SharedBytes slice(std::size_t offset, std::size_t count = SIZE_MAX) const;
    std::vector<std::uint8_t> toVector() const { return {m_data, m_data + m_size}; }

private:
    std::shared_ptr<const void> m_owner;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// Where the codecs write bytes. Multi-byte values are always little-endian.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;

    virtual void writeByte(std::uint8_t value) = 0;
    // Writes the bytes one by one unless a writer knows a faster way.
    virtual void writeBytes(std::span<const std::uint8_t> data);
    void writeUint16LE(std::uint16_t value);
    void writeUint32LE(std::uint32_t value);
    // All eight bytes of the two's-complement value, lowest first.
    void writeUint64LE(std::uint64_t value);
};

// A writer that counts what it has been given and may offer it back: the output sinks of the
// archive code. Read-back indices below 0 count back from the length; no end means the length.
class OutputSink : public ByteWriter {
public:
    using ByteWriter::writeBytes;
    // Writes the first `length` bytes of `data` (all when length exceeds its size).
    void writeBytes(std::span<const std::uint8_t> data, std::size_t length)
    {
        writeBytes(data.first(std::min(length, data.size())));
    }

    // Bytes written so far.
    virtual std::uint64_t length() const = 0;
    // The bytes of [start, end). Sinks that keep nothing raise UnsupportedOperationError.
    virtual SharedBytes readBack(std::int64_t start, std::optional<std::int64_t> end = {}) = 0;
};

// An in-memory byte array that grows as it is written; headers and indexes are assembled in it.
// Its storage is shared with the views it hands out, which therefore never change or dangle.
class GrowableByteBuffer final : public OutputSink {
public:
    static constexpr std::size_t kDefaultCapacity = 32768;

    explicit GrowableByteBuffer(std::size_t initialCapacity = kDefaultCapacity);

    void writeByte(std::uint8_t value) override
    {
        if (m_length == m_capacity || !m_writable)
            makeRoom(1);
        m_data.get()[m_length++] = value;
    }
    void writeBytes(std::span<const std::uint8_t> data) override;
    // Writes the first `length` bytes of `data` (all when length exceeds its size).
    void writeBytes(std::span<const std::uint8_t> data, std::size_t length);

    // A view of the bytes written so far; valid until the next write.
    std::span<const std::uint8_t> takeBytes() const { return {m_data.get(), m_length}; }
    // The bytes written so far as a view that stays valid.
    SharedBytes bytes() const;
    SharedBytes readBack(std::int64_t start, std::optional<std::int64_t> end = {}) override;
    std::uint64_t length() const override { return m_length; }
    std::size_t capacity() const { return m_capacity; }

    // Grows to exactly `capacity` when the current capacity is smaller.
    void ensureCapacity(std::size_t capacity);
    // Lowers the length; bytes already handed out in views keep their values.
    void setLength(std::size_t length);

private:
    // Grows to the larger of twice the capacity (kDefaultCapacity from 0) and `needed`.
    void grow(std::size_t needed);
    void reallocate(std::size_t capacity);
    void makeRoom(std::size_t count);

    std::shared_ptr<std::uint8_t[]> m_data;
    std::size_t m_capacity = 0;
    std::size_t m_length = 0;
    // False once bytes that views may hold have been cut off by setLength(): the next write then
    // moves to fresh storage instead of overwriting them.
    bool m_writable = true;
};

// The archive code's name for the same buffer.
using MemoryOutputBuffer = GrowableByteBuffer;

}  // namespace codecs
