#pragma once

#include "codecs/zstd_match_state.h"
#include <bit>
#include <cstddef>
#include <cstdint>

namespace codecs::detail {

// The greedy, lazy, lazy2 and tree-lazy strategies: one parsing loop over the block with the
// search the match state was built for (row hash, hash chain or binary tree).
void compressBlockLazy(const FastFinderArguments& a);

inline int highestBit(std::uint32_t value) { return std::bit_width(value) - 1; }

// Whether a match found `step` (1 or 2) positions ahead replaces the current candidate. Lengths
// weigh against the bits the offset code costs; the second step asks for more.
inline bool lookAheadSearchWins(int step, std::size_t length, std::uint32_t offsetCode, std::size_t currentLength,
                                std::uint32_t currentCode)
{
    const long gain = 4 * static_cast<long>(length) - highestBit(offsetCode);
    const long current = 4 * static_cast<long>(currentLength) - highestBit(currentCode) + (step == 1 ? 4 : 7);
    return length >= 4 && gain > current;
}

inline bool lookAheadRepeatWins(int step, std::size_t length, std::size_t currentLength, std::uint32_t currentCode)
{
    const long factor = step == 1 ? 3 : 4;
    return factor * static_cast<long>(length) > factor * static_cast<long>(currentLength) - highestBit(currentCode) + 1;
}

// Inserts `position` into its row of the row-hash tables.
void insertRowPosition(ZstdMatchState& state, const std::uint8_t* buffer, std::uint32_t position);
// The binary-tree search at `position` (0 inside the previous match); the offset goes to
// state.lastOffset.
std::size_t searchBinaryTree(ZstdMatchState& state, const std::uint8_t* buffer, std::uint32_t position,
                             std::uint32_t blockEnd, std::uint32_t lowLimit);

}  // namespace codecs::detail
