#pragma once

#include "codecs/zstd_parameters.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs {

class ZstdMatchState;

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

// Settings of the long-distance matcher, derived from the strategy and the window.
struct ZstdLongDistanceParameters {
    int hashRateLog = 0;
    int hashLog = 0;
    std::uint32_t minMatchLength = 0;
    int bucketSizeLog = 0;
    int bucketCountLog = 0;
    std::uint64_t stopMask = 0;

    static ZstdLongDistanceParameters derive(ZstdStrategy strategy, int windowLog);
};

// The 256 constants of the rolling gear hash. Output bytes depend on them: never change them.
extern const std::array<std::uint64_t, 256> gearTable;

// Finds repeats anywhere in a large window: content-defined split points, digested and kept in
// small buckets of earlier split points.
class ZstdLongDistanceMatcher {
public:
    ZstdLongDistanceMatcher(const ZstdLongDistanceParameters& parameters, int windowLog, std::size_t blockSize);

    // Empties the raw sequence store and fills it with the repeats of buffer[blockStart, blockEnd).
    void generateLongMatches(const std::uint8_t* buffer, std::uint32_t blockStart, std::uint32_t blockEnd,
                             ZstdRawSequenceStore& store);
    // Follows a slide of the window buffer by `amount` bytes.
    void lowerPositions(std::uint32_t amount);

    const ZstdLongDistanceParameters& parameters() const { return m_parameters; }
    // The lowest table value still usable, in the tables' position + 1 convention.
    std::uint32_t ldmLowValue() const { return m_ldmLowValue; }
    ZstdRawSequenceStore& rawSequences() { return m_rawSequences; }

    struct Entry {
        std::uint32_t value = 0;  // position + 1, 0 when empty
        std::uint32_t checksum = 0;
    };
    const std::vector<Entry>& table() const { return m_table; }

private:
    struct Split {
        std::uint32_t position;
        std::uint32_t bucket;
        std::uint32_t checksum;
    };
    // Returns the bytes after the scan's last match (or its start) that no sequence covers.
    std::uint32_t scan(const std::uint8_t* buffer, std::uint32_t start, std::uint32_t end, ZstdRawSequenceStore& store);
    void insert(const Split& split);

    ZstdLongDistanceParameters m_parameters;
    std::uint32_t m_window;
    std::vector<Entry> m_table;
    std::vector<std::uint8_t> m_bucketCursors;
    std::array<Split, 64> m_splits{};
    std::uint32_t m_ldmLowValue = 1;
    ZstdRawSequenceStore m_rawSequences;
};

// Finds the long repeats of a block for the optimal parser; the matcher is built on first use.
const ZstdRawSequenceStore* runLongDistanceMatcher(ZstdMatchState& state, const std::uint8_t* buffer,
                                                   std::uint32_t blockStart, std::uint32_t blockEnd);

}  // namespace codecs
