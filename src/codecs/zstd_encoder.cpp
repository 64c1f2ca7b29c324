#include "codecs/zstd_encoder.h"

#include "codecs/byte_writer.h"
#include "codecs/codec_exception.h"
#include "codecs/zstd_byte_source.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace codecs {
namespace {

void writeLE(ByteWriter& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::size_t MemoryByteSource::read(std::span<std::uint8_t> into)
{
    const std::size_t count = std::min(into.size(), m_data.size() - m_position);
    if (count > 0)
        std::memcpy(into.data(), m_data.data() + m_position, count);
    m_position += count;
    return count;
}

void requireBuiltStrategy(const ZstdParameters& parameters)
{
    if (parameters.strategy >= ZstdStrategy::Greedy)
        throw CodecException(std::string("zstd: the ") + zstdStrategyName(parameters.strategy) +
                             " strategy is not built yet");
}

void writeFrameHeader(ByteWriter& out, std::int64_t contentSize, bool singleSegment, bool checksum, int windowLog)
{
    const std::uint64_t size = static_cast<std::uint64_t>(contentSize);
    int code;
    if (singleSegment && size < 256)
        code = 0;
    else if (size >= 256 && size <= 65791)
        code = 1;
    else if (size <= 4294967294ull)
        code = 2;
    else
        code = 3;
    out.writeUint32LE(0xFD2FB528u);
    out.writeByte(static_cast<std::uint8_t>((code << 6) | (int{singleSegment} << 5) | (int{checksum} << 2)));
    if (!singleSegment)
        out.writeByte(static_cast<std::uint8_t>((windowLog - 10) << 3));
    switch (code) {
    case 0: writeLE(out, size, 1); break;
    case 1: writeLE(out, size - 256, 2); break;
    case 2: writeLE(out, size, 4); break;
    default: writeLE(out, size, 8); break;
    }
}

ZstdEncoder::ZstdEncoder(ByteSink& downstream, std::int64_t contentSize, int level)
    : EncoderSink(downstream),
      m_contentSize(contentSize),
      m_level(clampZstdLevel(level)),
      m_parameters(selectParameters(m_level, contentSize))
{
    if (contentSize < 0)
        throw ArgumentError("contentSize", "Must not be negative");
    requireBuiltStrategy(m_parameters);
}

std::unique_ptr<ZstdEncoder> newZstdEncoder(ByteSink& sink, std::int64_t contentSize, int level)
{
    if (contentSize < 0)
        throw ArgumentError("contentSize", "Must not be negative");
    return std::make_unique<ZstdEncoder>(sink, contentSize, level);
}

void ZstdEncoder::appendInput(std::size_t count)
{
    if (!m_window)
        m_window = std::make_unique<ZstdWindow>(m_parameters, m_contentSize);
    m_window->append(pending().data(), count, &m_contentChecksum);
    advanceInput(count);
}

void ZstdEncoder::writeFrameHeaderOnce()
{
    if (m_headerWritten)
        return;
    m_headerWritten = true;
    writeFrameHeader(outputWriter(), m_contentSize, m_parameters.windowSize() >= m_contentSize, true,
                     m_parameters.windowLog);
}

void ZstdEncoder::compressBufferedBlocks(bool last)
{
    writeFrameHeaderOnce();
    if (!m_window)
        m_window = std::make_unique<ZstdWindow>(m_parameters, m_contentSize);
    m_window->compressBuffered(outputWriter(), last);
}

void ZstdEncoder::consumeInput()
{
    const std::int64_t consumed = m_window ? m_window->consumed() : 0;
    if (m_contentSize < consumed + static_cast<std::int64_t>(pending().size()))
        throw CodecException("Input is longer than contentSize " + std::to_string(m_contentSize));
    const std::size_t blockSize = static_cast<std::size_t>(m_parameters.blockSize());
    if (m_contentSize == static_cast<std::int64_t>(blockSize))
        return;
    while (pending().size() >= blockSize) {
        appendInput(blockSize);
        compressBufferedBlocks(false);
    }
}

void ZstdEncoder::finishStream()
{
    const std::int64_t consumed = m_window ? m_window->consumed() : 0;
    const std::int64_t total = consumed + static_cast<std::int64_t>(pending().size());
    if (total != m_contentSize)
        throw CodecException("Input is " + std::to_string(total) + " bytes, contentSize is " +
                             std::to_string(m_contentSize));
    writeFrameHeaderOnce();
    if (!pending().empty())
        appendInput(pending().size());
    compressBufferedBlocks(true);
    outputWriter().writeUint32LE(static_cast<std::uint32_t>(m_contentChecksum.digest()));
    outputWriter().flush();
}

void compressZstdEntry(ByteSource& source, std::int64_t length, int level, ByteWriter& out)
{
    if (length < 0)
        throw ArgumentError("length", "Must not be negative");
    const ZstdParameters parameters = selectParameters(level, length);
    requireBuiltStrategy(parameters);
    writeFrameHeader(out, length, parameters.windowSize() >= length, false, parameters.windowLog);
    ZstdWindow window(parameters, length);
    if (length == 0) {
        window.compressBuffered(out, true);
        return;
    }
    const std::size_t blockSize = static_cast<std::size_t>(parameters.blockSize());
    std::vector<std::uint8_t> chunk(std::min<std::size_t>(blockSize, static_cast<std::size_t>(length)));
    std::int64_t remaining = length;
    while (remaining > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, std::int64_t(blockSize)));
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n = source.read(std::span(chunk).subspan(got, want - got));
            if (n == 0)
                throw CodecException("zstd: the input ended " + std::to_string(remaining - std::int64_t(got)) +
                                     " bytes early");
            got += n;
        }
        window.append(chunk.data(), got, nullptr);
        remaining -= static_cast<std::int64_t>(got);
        window.compressBuffered(out, remaining == 0);
    }
}

}  // namespace codecs
