#pragma once

#include "codecs/detail/zstd_raw_array.h"
#include "codecs/zstd_block.h"
#include "codecs/zstd_presplit.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs {

class ByteWriter;
class Xxh64;

// The window buffer of one frame: input enters it block by block, slides when full, and is cut
// into blocks for the block writer. Shared by the stream encoder and the one-shot entry path.
class ZstdWindow {
public:
    ZstdWindow(const ZstdParameters& parameters, std::int64_t contentSize);

    // Copies data behind the buffered bytes, feeding `checksum` when given.
    void append(const std::uint8_t* data, std::size_t count, Xxh64* checksum);
    // Compresses every buffered byte not yet compressed; with `last`, the final block carries the
    // last-block flag (an empty one when nothing is buffered).
    void compressBuffered(ByteWriter& out, bool last);

    std::int64_t consumed() const { return m_consumed; }
    std::int64_t savings() const { return m_savings; }
    std::size_t bufferSize() const { return m_bufferSize; }
    // Slides move the buffer by multiples of this, so that table positions keep their residues.
    std::uint32_t cycle() const { return m_cycle; }
    std::uint32_t blockStart() const { return m_blockStart; }
    std::uint32_t dataEnd() const { return m_dataEnd; }
    const ZstdRepeatOffsets& repeatOffsets() const { return m_repeatOffsets; }
    ZstdBlockContext& blockContext() { return m_context; }

private:
    void slide();

    ZstdParameters m_parameters;
    ZstdBlockContext m_context;
    BlockPreSplitter m_splitter;
    detail::RawArray<std::uint8_t> m_buffer;
    std::size_t m_bufferSize = 0;
    std::uint32_t m_cycle = 1;
    std::uint32_t m_blockStart = 0;
    std::uint32_t m_dataEnd = 0;
    std::uint32_t m_lowMark = 0;
    std::int64_t m_consumed = 0;
    std::int64_t m_savings = 0;
    ZstdRepeatOffsets m_repeatOffsets{1, 4, 8};
};

}  // namespace codecs
