#pragma once

#include "codecs/zstd_code_bits.h"
#include "codecs/zstd_fse.h"
#include "codecs/zstd_match_state.h"
#include <array>
#include <cstddef>
#include <cstdint>

namespace codecs {

enum class FseMode : int { Predefined = 0, Rle = 1, Compressed = 2, Repeat = 3 };

// The FSE table of one sequence stream: the table of the last committed block, the one built for
// the block being composed, and whether a later block may repeat it.
struct FseTableSlot {
    FseTableSlot(int maxTableLog, int maxSymbols)
        : currentTable(maxTableLog, maxSymbols), nextTable(maxTableLog, maxSymbols)
    {
    }

    FseEncodingTable currentTable;
    FseEncodingTable nextTable;
    bool nextTableBuilt = false;
    bool repeatAvailable = false;
    bool nextRepeatAvailable = false;
};

enum SequenceStream : int { kLiteralLengths = 0, kOffsets = 1, kMatchLengths = 2 };

struct SequenceEncoderState {
    explicit SequenceEncoderState(const ZstdParameters& parameters);

    std::array<std::uint32_t, 64> literalLengthCounts{};
    std::array<std::uint32_t, 32> offsetCounts{};
    std::array<std::uint32_t, 64> matchLengthCounts{};
    FseScratch scratch;
    int matcherKind = 0;
    std::array<FseMode, 3> modes{};
    std::array<FseTableSlot, 3> slots;
};

// Writes the sequences section of store.sequences[first, last) at out + position; returns its length.
std::size_t writeSequencesSection(SequenceEncoderState& state, std::uint8_t* out, std::size_t position,
                                  ZstdSequenceStore& store, std::size_t first, std::size_t last);
void commitSequenceTables(SequenceEncoderState& state);

// The code of a stored offset (literalLengthCode and matchLengthCode are in zstd_code_bits.h).
unsigned offsetCodeOf(std::uint32_t storedOffset);

// The distributions a reader knows without a description, and their accuracy logs.
extern const std::array<std::int16_t, 36> kLiteralLengthDefaultDistribution;
extern const std::array<std::int16_t, 53> kMatchLengthDefaultDistribution;
extern const std::array<std::int16_t, 29> kOffsetDefaultDistribution;

namespace detail {
// Chooses and writes the table of one stream; returns the description length.
std::size_t chooseSequenceTable(SequenceEncoderState& state, SequenceStream stream, const std::uint32_t* counts,
                                std::size_t sequenceCount, unsigned lastSymbol, std::uint8_t* out);
}  // namespace detail

}  // namespace codecs
