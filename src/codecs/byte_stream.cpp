#include "codecs/byte_stream.h"

#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include <cstring>

namespace codecs {

namespace detail {

bool isValidUtf8(std::span<const std::uint8_t> bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t count;
        char32_t value;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (bytes.size() - i <= count)
            return false;
        for (std::size_t k = 1; k <= count; ++k) {
            const std::uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        if ((count == 2 && value < 0x800) || (count == 3 && value < 0x10000) || value > 0x10FFFF
            || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += count + 1;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace detail

std::unique_ptr<ByteInputStream> ByteInputStream::readStream(std::int64_t n)
{
    n = available(n);
    auto window = subStream(position(), n);
    skip(n);
    return window;
}

std::unique_ptr<ByteInputStream> ByteInputStream::peekStream(std::int64_t n)
{
    return subStream(position(), available(n));
}

std::size_t ByteInputStream::read(std::span<std::uint8_t> array, std::size_t offset, std::size_t n)
{
    if (offset >= array.size())
        return 0;
    return read(array.subspan(offset, std::min(n, array.size() - offset)));
}

std::string ByteInputStream::readText(std::int64_t n, bool utf8)
{
    const SharedBytes bytes = readStream(n)->toBytes();
    if (utf8 && detail::isValidUtf8(bytes))
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string text;
    for (const std::uint8_t byte : bytes.span())
        detail::appendUtf8(text, byte);
    return text;
}

void ByteInputStream::copyTo(OutputSink& sink)
{
    const std::int64_t start = position();
    struct Restore {
        ByteInputStream& stream;
        std::int64_t at;
        ~Restore() { stream.seek(at); }
    } restore{*this, start};
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(remaining(), 1, 65536)));
    while (true) {
        const std::size_t got = read(buffer);
        if (got == 0)
            break;
        sink.writeBytes(std::span(buffer).first(got));
    }
}

MemoryInputStream::MemoryInputStream(SharedBytes source, std::int64_t offset, std::int64_t length)
{
    const auto size = static_cast<std::int64_t>(source.size());
    offset = std::clamp<std::int64_t>(offset, 0, size);
    if (length < 0 || length > size - offset)
        length = size - offset;
    m_bytes = source.slice(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

MemoryInputStream::MemoryInputStream(std::vector<std::uint8_t> source, std::int64_t offset, std::int64_t length)
    : MemoryInputStream(SharedBytes(std::move(source)), offset, length)
{
}

std::unique_ptr<MemoryInputStream> MemoryInputStream::copyOf(std::span<const std::uint8_t> bytes)
{
    return std::make_unique<MemoryInputStream>(SharedBytes::copyOf(bytes));
}

std::uint8_t MemoryInputStream::readByte()
{
    if (m_position >= size())
        throw RangeError("position", m_position, 0, size() - 1);
    return m_bytes.data()[m_position++];
}

std::uint64_t MemoryInputStream::readFixed(int width)
{
    if (m_position + width > size())
        throw RangeError("position", m_position, 0, std::max<std::int64_t>(size() - width, 0));
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= std::uint64_t(m_bytes.data()[m_position + i]) << (8 * i);
    m_position += width;
    return value;
}

std::unique_ptr<ByteInputStream> MemoryInputStream::subStream(std::int64_t p, std::int64_t n)
{
    return std::make_unique<MemoryInputStream>(m_bytes, p, n);
}

std::size_t MemoryInputStream::read(std::span<std::uint8_t> into)
{
    const std::size_t count = std::min<std::size_t>(into.size(), static_cast<std::size_t>(remaining()));
    if (count)
        std::memcpy(into.data(), m_bytes.data() + m_position, count);
    m_position += static_cast<std::int64_t>(count);
    return count;
}

SharedBytes MemoryInputStream::toBytes()
{
    if (m_position < 0)
        throw RangeError("position", m_position, 0, size());
    SharedBytes rest = view(static_cast<std::size_t>(remaining()));
    m_position = std::max(m_position, size());
    return rest;
}

SharedBytes MemoryInputStream::view(std::size_t n) const
{
    const auto left = static_cast<std::size_t>(std::max<std::int64_t>(size() - m_position, 0));
    return m_bytes.slice(static_cast<std::size_t>(std::min(m_position, size())), std::min(n, left));
}

void ChecksumInputStream::account(std::span<const std::uint8_t> bytes)
{
    m_crc = updateCrc32(bytes, m_crc);
    m_count += bytes.size();
}

std::uint8_t ChecksumInputStream::readByte()
{
    const std::uint8_t byte = m_inner.readByte();
    account({&byte, 1});
    return byte;
}

std::uint64_t ChecksumInputStream::readFixed(int width)
{
    std::uint8_t bytes[8] = {};
    const std::size_t got = m_inner.read(std::span(bytes, static_cast<std::size_t>(width)));
    account(std::span(bytes, got));
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= std::uint64_t(bytes[i]) << (8 * i);
    return value;
}

std::size_t ChecksumInputStream::read(std::span<std::uint8_t> into)
{
    const std::size_t got = m_inner.read(into);
    account(into.first(got));
    return got;
}

SharedBytes ChecksumInputStream::toBytes()
{
    SharedBytes bytes = m_inner.toBytes();
    account(bytes);
    return bytes;
}

}  // namespace codecs
