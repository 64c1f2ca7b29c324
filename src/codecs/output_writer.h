#pragma once

#include "codecs/byte_writer.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

class ByteSink;

// Batches an encoder's output into pieces of at most 64 KiB for its downstream sink. Each piece
// is a fresh array: the writer never hands out its own buffer. It keeps nothing for read-back.
class EncoderOutputWriter final : public OutputSink {
public:
    static constexpr std::size_t kBufferSize = 65536;

    explicit EncoderOutputWriter(ByteSink& downstream);

    void writeByte(std::uint8_t value) override
    {
        ++m_bytesWritten;
        m_buffer[m_fill++] = value;
        if (m_fill == kBufferSize)
            flush();
    }
    // Writes of 64 KiB or more bypass the buffer: it is flushed, then the data goes downstream in
    // 64 KiB copies.
    void writeBytes(std::span<const std::uint8_t> data) override;
    using OutputSink::writeBytes;
    // Hands the buffered bytes downstream, if any.
    void flush();

    // Every byte written so far, buffered or not.
    std::uint64_t bytesWritten() const { return m_bytesWritten; }
    std::uint64_t length() const override { return m_bytesWritten; }
    // Raises UnsupportedOperationError "a streamed result cannot be read back".
    SharedBytes readBack(std::int64_t start, std::optional<std::int64_t> end = {}) override;

private:
    void handDownstream(std::span<const std::uint8_t> piece);

    ByteSink& m_downstream;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_fill = 0;
    std::uint64_t m_bytesWritten = 0;
};

}  // namespace codecs
