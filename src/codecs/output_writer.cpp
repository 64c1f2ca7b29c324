#include "codecs/output_writer.h"

#include "codecs/byte_sink.h"
#include "codecs/codec_exception.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace codecs {

EncoderOutputWriter::EncoderOutputWriter(ByteSink& downstream)
    : m_downstream(downstream)
    , m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize))
{
}

void EncoderOutputWriter::writeBytes(std::span<const std::uint8_t> data)
{
    m_bytesWritten += data.size();
    if (data.empty())
        return;
    if (data.size() >= kBufferSize) {
        flush();
        while (!data.empty()) {
            const std::size_t count = std::min(data.size(), kBufferSize);
            handDownstream(data.first(count));
            data = data.subspan(count);
        }
        return;
    }
    while (!data.empty()) {
        const std::size_t count = std::min(data.size(), kBufferSize - m_fill);
        std::memcpy(m_buffer.get() + m_fill, data.data(), count);
        m_fill += count;
        data = data.subspan(count);
        if (m_fill == kBufferSize)
            flush();
    }
}

void EncoderOutputWriter::flush()
{
    if (m_fill == 0)
        return;
    const std::size_t fill = m_fill;
    // The fill is reset before the hand-over, so a throwing downstream never gets these bytes twice.
    m_fill = 0;
    handDownstream({m_buffer.get(), fill});
}

SharedBytes EncoderOutputWriter::readBack(std::int64_t, std::optional<std::int64_t>)
{
    throw UnsupportedOperationError("a streamed result cannot be read back");
}

void EncoderOutputWriter::handDownstream(std::span<const std::uint8_t> piece)
{
    m_downstream.add(std::vector<std::uint8_t>(piece.begin(), piece.end()));
}

}  // namespace codecs
