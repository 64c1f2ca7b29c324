#pragma once

#include "codecs/zstd_parameters.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs {

// One long repeat found ahead of the match finder: literals, then a match.
struct ZstdRawSequence {
    std::uint32_t literalLength = 0;
    std::uint32_t matchLength = 0;
    std::uint32_t offset = 0;
};

// The long repeats of the block being compressed, refilled for every block.
struct ZstdRawSequenceStore {
    explicit ZstdRawSequenceStore(std::size_t capacity) : sequences(capacity) {}
    bool full() const { return count == sequences.size(); }

    std::vector<ZstdRawSequence> sequences;
    std::size_t count = 0;
};

}  // namespace codecs
