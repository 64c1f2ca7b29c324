#pragma once

#include "codecs/detail/unaligned.h"
#include "codecs/detail/zstd_raw_array.h"
#include "codecs/zstd_long_distance.h"
#include "codecs/zstd_optimal_state.h"
#include "codecs/zstd_parameters.h"
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace codecs {

// One sequence: a literal run, then a match. Offset codes 1 to 3 name the repeat offsets; a new
// offset d is stored as d + 3. `codes` is filled by the sequences writer.
struct ZstdSequence {
    std::uint32_t literalLength;
    std::uint32_t matchLengthMinus3;
    std::uint32_t offsetCode;
    std::uint32_t codes;
};

// The sequences and literals of one block, as the match finders leave them.
struct ZstdSequenceStore {
    explicit ZstdSequenceStore(const ZstdParameters& parameters)
        : literals(static_cast<std::size_t>(parameters.literalBufferSize())),
          sequences(static_cast<std::size_t>(parameters.sequenceCapacity()))
    {
    }

    void clear()
    {
        literalCount = 0;
        sequenceCount = 0;
    }

    detail::RawArray<std::uint8_t> literals;
    std::size_t literalCount = 0;
    detail::RawArray<ZstdSequence> sequences;
    std::size_t sequenceCount = 0;
};

// The window the match finders search, as a span of the encoder's buffer.
struct ZstdWindowView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;  // bytes that may be read, including slack after the data
};

using ZstdRepeatOffsets = std::array<std::uint32_t, 3>;

// The multiplier of ZstdMatchState::hash for keys of `width` bytes (4 to 8): the key's bytes
// are moved to the top of the word, so that the product's top bits depend on all of them.
constexpr std::uint64_t zstdHashMultiplier(int width)
{
    constexpr std::uint64_t primes[9] = {0, 0, 0, 0, 0x9E3779B1ull, 0xCF1BBCDCBBull, 0xCF1BBCDCBF9Bull,
                                         0xCF1BBCDCBFA563ull, 0xCF1BBCDCB7A56463ull};
    return primes[width] << (64 - 8 * width);
}

// Tables and positions shared by the match finders. Tables hold position + 1 (kinds 0 to 3) or
// position + 2 (kinds 4 and 5); 0 is empty.
class ZstdMatchState {
public:
    explicit ZstdMatchState(const ZstdParameters& parameters);

    const ZstdParameters& parameters() const { return m_parameters; }

    // Fills the store with the block's sequences and advances the repeat offsets.
    void buildSequences(ZstdWindowView buffer, std::uint32_t blockStart, std::uint32_t blockEnd,
                        std::uint32_t lowLimit, ZstdSequenceStore& store, ZstdRepeatOffsets& repeatOffsets);
    void lowerPositions(std::uint32_t amount);
    void startSegment(std::uint32_t position);
    void clearTables();
    // Entries of every table (the window buffer keeps room in proportion).
    std::size_t tableEntries() const;

    std::uint64_t hash(const std::uint8_t* p, int bits) const
    {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return (v * hashMultiplier) >> (64 - bits);
    }

    std::vector<std::uint32_t> hashTable;
    std::vector<std::uint32_t> chainTable;
    std::uint32_t treeMask = 0;
    std::vector<std::uint32_t> rowTable;
    std::vector<std::uint64_t> tagTable;
    int rowLog = 4;
    std::uint32_t rowMask = 15;
    std::uint32_t searchBudget = 1;
    int searchMethod = 0;
    std::uint64_t hashMultiplier = 0;
    int hashShift = 0;
    int rowHashShift = 0;
    std::vector<std::uint32_t> hash3Table;
    int hash3Log = 0;
    int optimalMatchWidth = 4;

    std::uint32_t nextToUpdate = 0;
    std::uint32_t nextToUpdate3 = 0;
    std::uint32_t prefixStart = 0;
    std::uint32_t dictionaryEnd = 0;
    bool splitWindow = false;
    bool lazySkipping = false;
    std::uint32_t lastOffset = 0;
    std::unique_ptr<ZstdOptimalState> optimal;  // built by the first block of an optimal strategy
    const ZstdRawSequenceStore* longDistanceSequences = nullptr;
    std::unique_ptr<ZstdLongDistanceMatcher> longDistance;

private:
    ZstdParameters m_parameters;
};

// Equal bytes from `position` and `matchPosition` onwards, stopping at `limit` for the first.
inline std::size_t countMatch(const std::uint8_t* buffer, std::size_t position, std::size_t matchPosition,
                              std::size_t limit)
{
    const std::size_t start = position;
    while (position + 8 <= limit) {
        const std::uint64_t diff = detail::loadLE64(buffer + position) ^ detail::loadLE64(buffer + matchPosition);
        if (diff != 0)
            return position - start + static_cast<std::size_t>(std::countr_zero(diff) >> 3);
        position += 8;
        matchPosition += 8;
    }
    if (position + 4 <= limit && detail::loadLE32(buffer + position) == detail::loadLE32(buffer + matchPosition)) {
        position += 4;
        matchPosition += 4;
    }
    while (position < limit && buffer[position] == buffer[matchPosition]) {
        ++position;
        ++matchPosition;
    }
    return position - start;
}

// Appends a sequence and its literal run. Short runs are copied as one 16-byte block where both
// buffers have the room: a copy of a length chosen at run time, even of 8 or 16, compiles to a
// loop with branches on the length, which follows the data.
inline void storeSequence(ZstdSequenceStore& store, ZstdWindowView buffer, std::size_t literalStart,
                          std::size_t literalLength, std::uint32_t offsetCode, std::uint32_t matchLengthMinus3)
{
    std::uint8_t* out = store.literals.data() + store.literalCount;
    const std::uint8_t* in = buffer.data + literalStart;
    if (literalLength <= 16 && literalStart + 16 <= buffer.size && store.literalCount + 16 <= store.literals.size()) {
        std::memcpy(out, in, 16);
    } else {
        std::memcpy(out, in, literalLength);
    }
    store.literalCount += literalLength;
    ZstdSequence& sequence = store.sequences[store.sequenceCount++];
    sequence.literalLength = static_cast<std::uint32_t>(literalLength);
    sequence.matchLengthMinus3 = matchLengthMinus3;
    sequence.offsetCode = offsetCode;
}

void storeLastLiterals(ZstdSequenceStore& store, ZstdWindowView buffer, std::size_t anchor, std::size_t blockEnd);

namespace detail {
struct FastFinderArguments {
    ZstdMatchState& state;
    ZstdWindowView buffer;
    std::uint32_t blockStart;
    std::uint32_t blockEnd;
    std::uint32_t lowLimit;
    ZstdSequenceStore& store;
    ZstdRepeatOffsets& repeatOffsets;
};
void compressBlockFast(const FastFinderArguments& a);
void compressBlockFastSplit(const FastFinderArguments& a);
void compressBlockDoubleFast(const FastFinderArguments& a);
void compressBlockDoubleFastSplit(const FastFinderArguments& a);
}  // namespace detail

}  // namespace codecs
