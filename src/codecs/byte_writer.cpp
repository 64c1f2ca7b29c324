#include "codecs/byte_writer.h"

#include <algorithm>
#include <cstring>

namespace codecs {

void ByteWriter::writeBytes(std::span<const std::uint8_t> data)
{
    for (const std::uint8_t byte : data)
        writeByte(byte);
}

void ByteWriter::writeUint32LE(std::uint32_t value)
{
    writeByte(static_cast<std::uint8_t>(value));
    writeByte(static_cast<std::uint8_t>(value >> 8));
    writeByte(static_cast<std::uint8_t>(value >> 16));
    writeByte(static_cast<std::uint8_t>(value >> 24));
}

GrowableByteBuffer::GrowableByteBuffer(std::size_t initialCapacity)
    : m_data(initialCapacity ? std::make_unique<std::uint8_t[]>(initialCapacity) : nullptr)
    , m_capacity(initialCapacity)
{
}

void GrowableByteBuffer::writeBytes(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return;
    if (m_capacity - m_length < data.size())
        grow(m_length + data.size());
    std::memcpy(m_data.get() + m_length, data.data(), data.size());
    m_length += data.size();
}

void GrowableByteBuffer::writeBytes(std::span<const std::uint8_t> data, std::size_t length)
{
    writeBytes(data.first(std::min(length, data.size())));
}

void GrowableByteBuffer::grow(std::size_t needed)
{
    const std::size_t doubled = m_capacity == 0 ? kDefaultCapacity : m_capacity * 2;
    const std::size_t capacity = std::max(doubled, needed);
    auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (m_length)
        std::memcpy(data.get(), m_data.get(), m_length);
    m_data = std::move(data);
    m_capacity = capacity;
}

}  // namespace codecs
