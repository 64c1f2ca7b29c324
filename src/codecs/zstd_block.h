#pragma once

#include "codecs/detail/zstd_raw_array.h"
#include "codecs/zstd_literals.h"
#include "codecs/zstd_match_state.h"
#include "codecs/zstd_parameters.h"
#include "codecs/zstd_sequences.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs {

class ByteWriter;

enum class ZstdBlockType : int { Raw = 0, Rle = 1, Compressed = 2 };

// Everything one encoder needs to turn blocks of its window into Zstandard blocks.
struct ZstdBlockContext {
    explicit ZstdBlockContext(const ZstdParameters& parameters);

    ZstdParameters parameters;
    ZstdMatchState matchState;
    ZstdSequenceStore store;
    LiteralsEncoderState literals;
    SequenceEncoderState sequences;
    detail::RawArray<std::uint8_t> entropyBuffer;
    int minGainShift = 6;
    bool isFirstBlock = true;
    // Stages of the strongest strategies; their finders are refused before a block gets here.
    bool longDistanceMatching = false;
    bool sequenceSplitting = false;
};

// Writes buffer[blockStart, blockEnd) as one block (raw, RLE or compressed) and returns the
// number of bytes written. Repeat offsets and entropy tables advance only with a compressed block.
std::size_t compressBlock(ZstdBlockContext& context, ZstdWindowView buffer, std::uint32_t blockStart,
                          std::uint32_t blockEnd, std::uint32_t lowLimit, ByteWriter& out, bool lastBlock,
                          ZstdRepeatOffsets& repeatOffsets);
// Composes a block body in the entropy buffer. Returns its length, 0 for "store raw" or 1 for
// "store as RLE".
std::size_t compressBlockBody(ZstdBlockContext& context, ZstdWindowView buffer, std::uint32_t blockStart,
                              std::uint32_t blockSize, std::size_t firstSequence, std::size_t lastSequence,
                              std::size_t firstLiteral, std::size_t lastLiteral, bool isFirstBlock);
void writeBlockHeader(ByteWriter& out, bool lastBlock, ZstdBlockType type, std::uint32_t size);
bool isSingleByteRun(const std::uint8_t* buffer, std::size_t start, std::size_t end);

namespace detail {
// True when a body of `bodySize` bytes saves enough over storing `blockSize` bytes raw.
inline bool blockBodyPaysOff(std::size_t bodySize, std::size_t blockSize, int minGainShift)
{
    const std::size_t gain = (blockSize >> minGainShift) + 2;
    return blockSize > gain && bodySize < blockSize - gain;
}
}  // namespace detail

}  // namespace codecs
