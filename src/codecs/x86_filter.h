#pragma once

#include "codecs/byte_stream.h"
#include "codecs/byte_writer.h"
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace codecs {

// The state of the x86 branch-call decoder between pieces of one block's data.
struct X86Filter {
    explicit X86Filter(std::uint32_t startOffset = 0)
        : position(startOffset)
        , previousPosition(startOffset - 5)
    {
    }

    // Offset of the next byte to convert, counted from the block's start offset (modulo 2^32).
    std::uint32_t position;
    // The E8/E9 bytes among the last few that were left unconverted.
    std::uint32_t previousMask = 0;
    std::uint32_t previousPosition;
};

// Turns the absolute CALL/JMP operands of `bytes` back into relative ones, in place, for every
// opcode that can be judged (those at indexes up to size - 5). Returns the number of bytes done;
// the filter's position advances by it.
std::size_t x86Convert(std::span<std::uint8_t> bytes, X86Filter& filter);

// x86Convert once over the whole array with a fresh state at the start offset.
std::size_t x86ConvertBuffer(std::span<std::uint8_t> bytes, std::uint32_t startOffset);

// An output sink that decodes the x86 filter on the way to the downstream sink. It holds back the
// last bytes (fewer than 5) that cannot be judged until more data comes; flush() hands them on
// unconverted, as at the end of a block.
class X86FilterSink final : public OutputSink {
public:
    X86FilterSink(OutputSink& downstream, std::uint32_t startOffset);

    void writeByte(std::uint8_t value) override { writeBytes({&value, 1}); }
    void writeBytes(std::span<const std::uint8_t> data) override;
    using OutputSink::writeBytes;
    // Writes the rest of the stream through the filter.
    void writeStream(ByteInputStream& input);
    void flush();

    // Bytes received so far.
    std::uint64_t length() const override { return m_received; }
    // Raises UnsupportedOperationError: the filtered bytes are not kept.
    SharedBytes readBack(std::int64_t start, std::optional<std::int64_t> end = {}) override;

private:
    OutputSink& m_downstream;
    X86Filter m_filter;
    std::vector<std::uint8_t> m_pending;
    std::vector<std::uint8_t> m_work;
    std::uint64_t m_received = 0;
};

}  // namespace codecs
