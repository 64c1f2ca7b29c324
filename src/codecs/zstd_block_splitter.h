#pragma once

#include "codecs/zstd_block.h"
#include <array>
#include <cstddef>
#include <cstdint>

namespace codecs {

class ByteWriter;

// Split points of one block's sequence list, when writing it as several blocks pays.
struct SequenceSplitter {
    static constexpr std::size_t kMinSequencesToSplit = 300;
    static constexpr std::size_t kMaxSplitPoints = 196;

    // The split points in increasing order, then the sequence count.
    std::array<std::uint32_t, kMaxSplitPoints + 2> points{};
    std::size_t pointCount = 0;
};

// Finds the split points of the block's sequences; returns their number, 0 for "keep whole".
// The estimates build tables in the next-table slots of both states and write descriptions into
// `scratch`; nothing of them is kept.
std::size_t deriveBlockSplits(SequenceSplitter& splitter, std::uint8_t* scratch, ZstdSequenceStore& store,
                              LiteralsEncoderState& literals, SequenceEncoderState& sequences);
// Estimated bytes of one block made of store.sequences[first, end).
std::size_t estimateSubBlockSize(std::uint8_t* scratch, ZstdSequenceStore& store, LiteralsEncoderState& literals,
                                 SequenceEncoderState& sequences, std::size_t first, std::size_t end);
// Writes the block as one block per part and leaves the decoder's repeat offsets in
// `repeatOffsets`; `savedOffsets` are those from before the match finder ran. Returns the bytes written.
std::size_t compressSplitBlock(ZstdBlockContext& context, ZstdWindowView buffer, std::uint32_t blockStart,
                               std::uint32_t blockSize, ByteWriter& out, bool lastBlock,
                               ZstdRepeatOffsets& repeatOffsets, bool isFirstBlock, const SequenceSplitter& splitter,
                               const ZstdRepeatOffsets& savedOffsets);
// The whole step for the block writer: splits and writes when splitting pays, else returns 0 and
// writes nothing.
std::size_t compressBlockInParts(ZstdBlockContext& context, ZstdWindowView buffer, std::uint32_t blockStart,
                                 std::uint32_t blockEnd, ByteWriter& out, bool lastBlock,
                                 ZstdRepeatOffsets& repeatOffsets, bool isFirstBlock,
                                 const ZstdRepeatOffsets& savedOffsets);

namespace detail {
// Rewrites a part's repeat codes that the decoder would resolve to another offset than the match
// finder meant, and advances both views.
void resolvePartRepeatOffsets(ZstdSequence* sequences, std::size_t first, std::size_t end,
                              ZstdRepeatOffsets& decoderView, ZstdRepeatOffsets& finderView);
}  // namespace detail

}  // namespace codecs
