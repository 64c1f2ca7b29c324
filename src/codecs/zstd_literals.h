#pragma once

#include "codecs/zstd_huffman.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace codecs {

struct ZstdParameters;

// Literals coding state of one encoder: the Huffman table a later block may re-use, and the
// outcome of the block being composed, applied only when that block is committed.
struct LiteralsEncoderState {
    explicit LiteralsEncoderState(const ZstdParameters& parameters);

    std::unique_ptr<HuffmanTable> previousTable;
    std::unique_ptr<HuffmanTable> nextTable;
    bool previousAvailable = false;
    bool nextAvailable = false;
    bool newTableUsed = false;
    std::array<std::uint32_t, 256> byteCounts{};
    std::array<std::uint32_t, 4 * 256> countScratch{};

    int minLiteralsToCompress = 64;
    bool literalCompressionDisabled = false;
    int minGainShift = 6;
    bool preferPreviousForSmall = false;
};

// Writes the literals section for literals[start, end) at out + position; returns its length.
std::size_t compressLiterals(LiteralsEncoderState& state, std::uint8_t* out, std::size_t position,
                             const std::uint8_t* literals, std::size_t start, std::size_t end,
                             bool suspectIncompressible);
void commitLiterals(LiteralsEncoderState& state);

// Counts bytes four ways at once; fills counts[256] and returns the largest count.
std::uint32_t countLiteralBytes(const std::uint8_t* data, std::size_t length, std::uint32_t* counts,
                                std::uint32_t* scratch);

}  // namespace codecs
