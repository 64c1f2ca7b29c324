#include "codecs/byte_stream_pulled.h"

#include "codecs/codec_exception.h"
#include <algorithm>
#include <cstring>

namespace codecs {

namespace {

constexpr std::int64_t kEverything = std::int64_t(1) << 50;

}  // namespace

PulledDataHolder::PulledDataHolder(PullSource source)
    : m_source(std::move(source))
    , m_buffer(kInitialCapacity)
    , m_scratch(std::max<std::size_t>(m_source.chunkSize, 1))
{
}

void PulledDataHolder::ensure(std::int64_t a, std::int64_t n)
{
    if (a < m_base)
        throw CodecFormatException("Position " + std::to_string(a) + " of the decoded data has already been read past, only the last "
                                   + std::to_string(m_fill) + " bytes from " + std::to_string(m_base) + " are still held");
    m_keepFrom = a;
    const std::int64_t wanted = a + std::min(n, kEverything);
    while (!m_source.done && m_base + static_cast<std::int64_t>(m_fill) < wanted)
        pullOnce();
}

bool PulledDataHolder::pullOnce()
{
    if (m_source.done)
        return false;
    const std::size_t got = m_source.input.read(m_scratch);
    if (got > 0) {
        std::vector<std::uint8_t> chunk(m_scratch.begin(), m_scratch.begin() + static_cast<std::ptrdiff_t>(got));
        if (m_source.onChunk)
            m_source.onChunk(chunk);
        writeBytes(chunk);
    }
    if (got > 0 && !m_source.input.atEnd())
        return true;
    m_source.done = true;
    if (m_source.onEnd)
        m_source.onEnd();
    return false;
}

std::int64_t PulledDataHolder::remainingFrom(std::int64_t a)
{
    ensure(a, kEverything);
    return std::max<std::int64_t>(m_base + static_cast<std::int64_t>(m_fill) - a, 0);
}

std::int64_t PulledDataHolder::heldFrom(std::int64_t a, std::int64_t n)
{
    ensure(a, n);
    return std::clamp<std::int64_t>(m_base + static_cast<std::int64_t>(m_fill) - a, 0, n);
}

bool PulledDataHolder::atEnd(std::int64_t a)
{
    ensure(a, 1);
    return a >= m_base + static_cast<std::int64_t>(m_fill);
}

std::vector<std::uint8_t> PulledDataHolder::bytes(std::int64_t a, std::int64_t n)
{
    ensure(a, n);
    n = std::min(n, m_base + static_cast<std::int64_t>(m_fill) - a);
    if (n <= 0)
        return {};
    const auto* from = m_buffer.data() + (a - m_base);
    return {from, from + n};
}

std::pair<std::uint64_t, int> PulledDataHolder::valueAt(std::int64_t a, int width)
{
    ensure(a, width);
    const std::int64_t held = m_base + static_cast<std::int64_t>(m_fill) - a;
    const int present = static_cast<int>(std::clamp<std::int64_t>(held, 0, width));
    std::uint64_t value = 0;
    for (int i = 0; i < present; ++i)
        value |= std::uint64_t(m_buffer[static_cast<std::size_t>(a - m_base + i)]) << (8 * i);
    return {value, present};
}

void PulledDataHolder::writeBytes(std::span<const std::uint8_t> data)
{
    const std::size_t n = data.size();
    if (m_buffer.size() < m_fill + n) {
        const std::int64_t keep = std::clamp<std::int64_t>(m_keepFrom, m_base, m_base + static_cast<std::int64_t>(m_fill));
        const auto dropped = static_cast<std::size_t>(keep - m_base);
        if (dropped > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + dropped, m_fill - dropped);
            m_fill -= dropped;
            m_base += static_cast<std::int64_t>(dropped);
        }
        if (m_buffer.size() < m_fill + n)
            m_buffer.resize(std::max(m_buffer.size() * 2, m_fill + n));
    }
    if (n)
        std::memcpy(m_buffer.data() + m_fill, data.data(), n);
    m_fill += n;
}

SharedBytes PulledDataHolder::readBack(std::int64_t start, std::optional<std::int64_t> end)
{
    const std::int64_t total = m_base + static_cast<std::int64_t>(m_fill);
    const std::int64_t from = start < 0 ? total + start : start;
    std::int64_t to = !end ? total : (*end < 0 ? total + *end : *end);
    if (from < m_base)
        throw CodecFormatException("Position " + std::to_string(from) + " of the decoded data is no longer held");
    to = std::clamp(to, from, total);
    const auto* first = m_buffer.data() + (std::min(from, total) - m_base);
    return SharedBytes::copyOf({first, static_cast<std::size_t>(std::max<std::int64_t>(to - from, 0))});
}

PulledInputStream::PulledInputStream(std::shared_ptr<PulledDataHolder> holder, std::int64_t base, std::optional<std::int64_t> length)
    : m_holder(std::move(holder))
    , m_base(base)
    , m_length(length)
{
}

std::int64_t PulledInputStream::remaining()
{
    if (m_length)
        return std::max<std::int64_t>(*m_length - m_position, 0);
    return m_holder->remainingFrom(m_base + m_position);
}

bool PulledInputStream::atEnd()
{
    if (m_length && m_position >= *m_length)
        return true;
    return m_holder->atEnd(m_base + m_position);
}

std::uint8_t PulledInputStream::readByte()
{
    if (atEnd())
        throw RangeError("position", m_position, 0, m_position - 1);
    const auto [value, present] = m_holder->valueAt(m_base + m_position, 1);
    m_position += present;
    return static_cast<std::uint8_t>(value);
}

std::uint64_t PulledInputStream::readFixed(int width)
{
    if (m_length && *m_length - m_position < width)
        throw RangeError("position", m_position, 0, std::max<std::int64_t>(*m_length - width, 0));
    const auto [value, present] = m_holder->valueAt(m_base + m_position, width);
    if (present < width)
        throw RangeError("position", m_position, 0, std::max<std::int64_t>(m_position + present - width, 0));
    m_position += width;
    return value;
}

std::unique_ptr<ByteInputStream> PulledInputStream::subStream(std::int64_t p, std::int64_t n)
{
    p = std::max<std::int64_t>(p, 0);
    std::optional<std::int64_t> length;
    if (m_length) {
        const std::int64_t left = std::max<std::int64_t>(*m_length - p, 0);
        length = n < 0 ? left : std::min(n, left);
    } else if (n >= 0) {
        // Limited to what the source still gives, without pulling past the window.
        length = m_holder->heldFrom(m_base + p, n);
    }
    return std::make_unique<PulledInputStream>(m_holder, m_base + p, length);
}

std::int64_t PulledInputStream::available(std::int64_t n)
{
    if (n < 0)
        return remaining();
    if (m_length)
        return std::min(n, std::max<std::int64_t>(*m_length - m_position, 0));
    return m_holder->heldFrom(m_base + m_position, n);
}

void PulledInputStream::seek(std::int64_t p)
{
    m_position = std::max<std::int64_t>(p, 0);
    if (m_length)
        m_position = std::min(m_position, *m_length);
}

std::size_t PulledInputStream::read(std::span<std::uint8_t> into)
{
    std::int64_t n = static_cast<std::int64_t>(into.size());
    if (m_length)
        n = std::min(n, std::max<std::int64_t>(*m_length - m_position, 0));
    const std::vector<std::uint8_t> got = m_holder->bytes(m_base + m_position, n);
    if (!got.empty())
        std::memcpy(into.data(), got.data(), got.size());
    m_position += static_cast<std::int64_t>(got.size());
    return got.size();
}

SharedBytes PulledInputStream::toBytes()
{
    std::vector<std::uint8_t> bytes = m_holder->bytes(m_base + m_position, remaining());
    m_position += static_cast<std::int64_t>(bytes.size());
    return SharedBytes(std::move(bytes));
}

}  // namespace codecs
