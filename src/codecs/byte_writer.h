#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// Where the codecs write bytes. Multi-byte values are always little-endian.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;

    virtual void writeByte(std::uint8_t value) = 0;
    // Writes the bytes one by one unless a writer knows a faster way.
    virtual void writeBytes(std::span<const std::uint8_t> data);
    void writeUint32LE(std::uint32_t value);
};

// An in-memory byte array that grows as it is written; headers and indexes are assembled in it.
class GrowableByteBuffer final : public ByteWriter {
public:
    static constexpr std::size_t kDefaultCapacity = 32768;

    explicit GrowableByteBuffer(std::size_t initialCapacity = kDefaultCapacity);

    void writeByte(std::uint8_t value) override
    {
        if (m_length == m_capacity)
            grow(m_length + 1);
        m_data[m_length++] = value;
    }
    void writeBytes(std::span<const std::uint8_t> data) override;
    // Writes the first `length` bytes of `data` (all when length exceeds its size).
    void writeBytes(std::span<const std::uint8_t> data, std::size_t length);

    // A view of the bytes written so far; valid until the next write.
    std::span<const std::uint8_t> takeBytes() const { return {m_data.get(), m_length}; }
    std::size_t length() const { return m_length; }
    std::size_t capacity() const { return m_capacity; }

private:
    // Grows to the larger of twice the capacity (kDefaultCapacity from 0) and `needed`.
    void grow(std::size_t needed);

    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_capacity = 0;
    std::size_t m_length = 0;
};

// The archive code's name for the same buffer.
using MemoryOutputBuffer = GrowableByteBuffer;

}  // namespace codecs
