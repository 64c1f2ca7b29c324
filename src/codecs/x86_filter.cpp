#include "codecs/x86_filter.h"

#include "codecs/codec_exception.h"
#include <cstring>

namespace codecs {

namespace {

constexpr bool kMaskAllowed[8] = {true, true, true, false, true, false, false, false};
constexpr std::uint32_t kMaskToBitNumber[8] = {0, 1, 2, 2, 3, 3, 3, 3};

bool isOperandTop(std::uint8_t b)
{
    return b == 0 || b == 0xFF;
}

}  // namespace

std::size_t x86Convert(std::span<std::uint8_t> bytes, X86Filter& filter)
{
    const std::size_t size = bytes.size();
    if (size < 5)
        return 0;
    std::uint8_t* buffer = bytes.data();
    const std::uint32_t nowPos = filter.position;
    std::uint32_t prevMask = filter.previousMask;
    std::uint32_t prevPos = filter.previousPosition;
    if (nowPos - prevPos > 5)
        prevPos = nowPos - 5;

    const std::size_t limit = size - 5;
    std::size_t i = 0;
    while (i <= limit) {
        std::uint8_t b = buffer[i];
        if (b != 0xE8 && b != 0xE9) {
            ++i;
            continue;
        }
        const std::uint32_t here = nowPos + static_cast<std::uint32_t>(i);
        const std::uint32_t offset = here - prevPos;
        prevPos = here;
        if (offset > 5) {
            prevMask = 0;
        } else {
            for (std::uint32_t k = 0; k < offset; ++k) {
                prevMask &= 0x77;
                prevMask <<= 1;
            }
        }
        b = buffer[i + 4];
        if (isOperandTop(b) && kMaskAllowed[(prevMask >> 1) & 7] && (prevMask >> 1) < 0x10) {
            std::uint32_t source = static_cast<std::uint32_t>(b) << 24 | static_cast<std::uint32_t>(buffer[i + 3]) << 16 |
                                   static_cast<std::uint32_t>(buffer[i + 2]) << 8 | buffer[i + 1];
            std::uint32_t dest;
            for (;;) {
                dest = source - (here + 5);
                if (prevMask == 0)
                    break;
                const std::uint32_t index = kMaskToBitNumber[prevMask >> 1];
                b = static_cast<std::uint8_t>(dest >> (24 - index * 8));
                if (!isOperandTop(b))
                    break;
                source = dest ^ ((1u << (32 - index * 8)) - 1);
            }
            buffer[i + 4] = static_cast<std::uint8_t>(~(((dest >> 24) & 1) - 1));
            buffer[i + 3] = static_cast<std::uint8_t>(dest >> 16);
            buffer[i + 2] = static_cast<std::uint8_t>(dest >> 8);
            buffer[i + 1] = static_cast<std::uint8_t>(dest);
            i += 5;
            prevMask = 0;
        } else {
            ++i;
            prevMask |= 1;
            if (isOperandTop(b))
                prevMask |= 0x10;
        }
    }
    filter.previousMask = prevMask;
    filter.previousPosition = prevPos;
    filter.position = nowPos + static_cast<std::uint32_t>(i);
    return i;
}

std::size_t x86ConvertBuffer(std::span<std::uint8_t> bytes, std::uint32_t startOffset)
{
    X86Filter filter(startOffset);
    return x86Convert(bytes, filter);
}

X86FilterSink::X86FilterSink(OutputSink& downstream, std::uint32_t startOffset)
    : m_downstream(downstream)
    , m_filter(startOffset)
{
}

void X86FilterSink::writeBytes(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return;
    m_received += data.size();
    m_work.resize(m_pending.size() + data.size());
    if (!m_pending.empty())
        std::memcpy(m_work.data(), m_pending.data(), m_pending.size());
    std::memcpy(m_work.data() + m_pending.size(), data.data(), data.size());
    const std::size_t done = x86Convert(m_work, m_filter);
    m_pending.assign(m_work.begin() + static_cast<std::ptrdiff_t>(done), m_work.end());
    if (done > 0)
        m_downstream.writeBytes({m_work.data(), done});
}

void X86FilterSink::writeStream(ByteInputStream& input)
{
    std::vector<std::uint8_t> piece(65536);
    for (;;) {
        const std::size_t got = input.read(std::span<std::uint8_t>(piece));
        if (got == 0)
            return;
        writeBytes({piece.data(), got});
    }
}

void X86FilterSink::flush()
{
    if (m_pending.empty())
        return;
    m_downstream.writeBytes(m_pending);
    m_pending.clear();
}

SharedBytes X86FilterSink::readBack(std::int64_t, std::optional<std::int64_t>)
{
    throw UnsupportedOperationError("filtered output cannot be read back");
}

}  // namespace codecs
