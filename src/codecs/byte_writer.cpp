#include "codecs/byte_writer.h"

#include "codecs/codec_exception.h"
#include <algorithm>
#include <cstring>

namespace codecs {

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes)
{
    auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    m_data = owner->data();
    m_size = owner->size();
    m_owner = std::move(owner);
}

SharedBytes SharedBytes::copyOf(std::span<const std::uint8_t> bytes)
{
    return SharedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

SharedBytes SharedBytes::slice(std::size_t offset, std::size_t count) const
{
    offset = std::min(offset, m_size);
    count = std::min(count, m_size - offset);
    return SharedBytes(m_owner, m_data + offset, count);
}

void ByteWriter::writeBytes(std::span<const std::uint8_t> data)
{
    for (const std::uint8_t byte : data)
        writeByte(byte);
}

void ByteWriter::writeUint16LE(std::uint16_t value)
{
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    writeBytes(bytes);
}

void ByteWriter::writeUint32LE(std::uint32_t value)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    writeBytes(bytes);
}

void ByteWriter::writeUint64LE(std::uint64_t value)
{
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    writeBytes(bytes);
}

GrowableByteBuffer::GrowableByteBuffer(std::size_t initialCapacity)
    : m_data(initialCapacity ? std::make_shared_for_overwrite<std::uint8_t[]>(initialCapacity) : nullptr)
    , m_capacity(initialCapacity)
{
}

void GrowableByteBuffer::writeBytes(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return;
    if (m_capacity - m_length < data.size() || !m_writable)
        makeRoom(data.size());
    std::memcpy(m_data.get() + m_length, data.data(), data.size());
    m_length += data.size();
}

void GrowableByteBuffer::writeBytes(std::span<const std::uint8_t> data, std::size_t length)
{
    writeBytes(data.first(std::min(length, data.size())));
}

SharedBytes GrowableByteBuffer::bytes() const
{
    return SharedBytes(m_data, m_data.get(), m_length);
}

SharedBytes GrowableByteBuffer::readBack(std::int64_t start, std::optional<std::int64_t> end)
{
    const auto length = static_cast<std::int64_t>(m_length);
    std::int64_t from = start < 0 ? length + start : start;
    std::int64_t to = !end ? length : (*end < 0 ? length + *end : *end);
    if (from < 0 || from > length)
        throw RangeError("start", start, -length, length);
    if (to < from || to > length)
        throw RangeError("end", end.value_or(length), from, length);
    return SharedBytes(m_data, m_data.get() + from, static_cast<std::size_t>(to - from));
}

void GrowableByteBuffer::ensureCapacity(std::size_t capacity)
{
    if (m_capacity < capacity)
        reallocate(capacity);
}

void GrowableByteBuffer::setLength(std::size_t length)
{
    if (length >= m_length)
        return;
    m_length = length;
    if (m_data.use_count() > 1)
        m_writable = false;
}

void GrowableByteBuffer::makeRoom(std::size_t count)
{
    if (m_capacity - m_length < count)
        grow(m_length + count);
    else
        reallocate(m_capacity);
}

void GrowableByteBuffer::grow(std::size_t needed)
{
    const std::size_t doubled = m_capacity == 0 ? kDefaultCapacity : m_capacity * 2;
    reallocate(std::max(doubled, needed));
}

void GrowableByteBuffer::reallocate(std::size_t capacity)
{
    auto data = std::make_shared_for_overwrite<std::uint8_t[]>(capacity);
    if (m_length)
        std::memcpy(data.get(), m_data.get(), m_length);
    m_data = std::move(data);
    m_capacity = capacity;
    m_writable = true;
}

}  // namespace codecs
