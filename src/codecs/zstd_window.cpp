#include "codecs/zstd_window.h"

#include "codecs/byte_writer.h"
#include "codecs/zstd_xxhash.h"
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace codecs {

ZstdWindow::ZstdWindow(const ZstdParameters& parameters, std::int64_t contentSize)
    : m_parameters(parameters), m_context(parameters)
{
    const ZstdParameters& p = parameters;
    const std::size_t window = static_cast<std::size_t>(p.windowSize());
    if (p.matcherKind >= 4)
        m_cycle = 1u << (p.chainLog - 1);
    else if ((p.matcherKind == 2 || p.matcherKind == 3) && p.windowLog < 15)
        m_cycle = 1u << p.chainLog;
    const std::size_t full = window + std::max(m_context.matchState.tableEntries(), window) +
                             static_cast<std::size_t>(p.blockSize()) + m_cycle;
    // Never more than the content needs: a small entry must not reserve a large window.
    m_bufferSize = std::max<std::size_t>(std::min<std::size_t>(full, static_cast<std::size_t>(contentSize)), 1);
}

void ZstdWindow::slide()
{
    const std::int64_t window = m_parameters.windowSize();
    std::int64_t drop = std::int64_t{m_blockStart} - window;
    if (drop <= 0)
        return;
    drop -= drop % m_cycle;
    if (drop <= 0)
        return;
    const std::uint32_t amount = static_cast<std::uint32_t>(drop);
    std::memmove(m_buffer.data(), m_buffer.data() + amount, m_dataEnd - amount);
    m_blockStart -= amount;
    m_dataEnd -= amount;
    m_lowMark = m_lowMark > amount ? m_lowMark - amount : 0;
    m_context.matchState.lowerPositions(amount);
}

void ZstdWindow::append(const std::uint8_t* data, std::size_t count, Xxh64* checksum)
{
    if (m_buffer.empty())
        m_buffer = detail::RawArray<std::uint8_t>(m_bufferSize);
    if (m_dataEnd + count > m_bufferSize)
        slide();
    if (m_dataEnd + count > m_bufferSize)
        throw std::logic_error("zstd: window buffer too small for the input");
    if (m_consumed > 0 && m_consumed % m_parameters.segmentPeriod() == 0)
        m_context.matchState.startSegment(m_dataEnd);
    std::memcpy(m_buffer.data() + m_dataEnd, data, count);
    if (checksum)
        checksum->update({data, count});
    m_dataEnd += static_cast<std::uint32_t>(count);
    m_consumed += static_cast<std::int64_t>(count);
}

void ZstdWindow::compressBuffered(ByteWriter& out, bool last)
{
    const ZstdWindowView view{m_buffer.data(), m_buffer.size()};
    const std::int64_t window = m_parameters.windowSize();
    const std::size_t blockSize = static_cast<std::size_t>(m_parameters.blockSize());
    if (m_blockStart < m_dataEnd) {
        std::size_t remaining = m_dataEnd - m_blockStart;
        while (remaining > 0) {
            const std::size_t size =
                chooseBlockSize(m_splitter, m_buffer.data(), m_blockStart, remaining, blockSize, m_parameters, m_savings);
            const std::uint32_t lowLimit = static_cast<std::uint32_t>(
                std::max<std::int64_t>({m_lowMark, std::int64_t{m_blockStart} - window, 0}));
            const std::size_t written =
                compressBlock(m_context, view, m_blockStart, m_blockStart + static_cast<std::uint32_t>(size), lowLimit,
                              out, last && size == remaining, m_repeatOffsets);
            m_savings += static_cast<std::int64_t>(size) - static_cast<std::int64_t>(written);
            m_blockStart += static_cast<std::uint32_t>(size);
            remaining -= size;
        }
    } else if (last) {
        compressBlock(m_context, view, m_blockStart, m_blockStart, 0, out, true, m_repeatOffsets);
    }
}

}  // namespace codecs
