#pragma once

#include "codecs/zstd_match_state.h"
#include <cstdint>

namespace codecs::detail {

// The optimal, optimalUltra and optimalUltra2 strategies: price-based parsing over stretches of
// up to 4,095 positions.
void compressBlockOptimal(const FastFinderArguments& a);

// The repeat offsets after a match with `offsetCode`; `noLiterals` when it follows the previous
// match directly.
inline ZstdRepeatOffsets repeatOffsetsAfter(const ZstdRepeatOffsets& r, std::uint32_t offsetCode, bool noLiterals)
{
    if (offsetCode > 3)
        return {offsetCode - 3, r[0], r[1]};
    const std::uint32_t k = offsetCode - 1 + (noLiterals ? 1 : 0);
    if (k == 0)
        return r;
    const std::uint32_t first = k == 3 ? r[0] - 1 : r[k];
    return {first, r[0], k == 1 ? r[2] : r[1]};
}

}  // namespace codecs::detail
