#pragma once

#include "codecs/zstd_code_bits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace codecs {

struct ZstdRawSequenceStore;

// Symbol statistics of the optimal parser and the prices derived from them, in 1/256 bit. They
// live as long as the encoder and adapt from block to block.
class ZstdOptimalStatistics {
public:
    static constexpr std::int32_t kImpossiblePrice = 1 << 30;

    // Seeds the tables from the block (while no sequence was ever chosen) or scales them down.
    void rescaleStatistics(const std::uint8_t* block, std::size_t size);
    std::int32_t literalPrice(std::uint8_t byte) const
    {
        return m_literalBase - std::min(m_literalWeight[byte], m_literalBase - 256);
    }
    // Inline, as the parser's innermost loop asks for these prices.
    std::int32_t literalLengthPrice(std::uint32_t literalLength) const
    {
        if (literalLength == 131072)
            return literalLengthPrice(131071) + 256;
        const unsigned code = literalLengthCode(literalLength);
        return kLiteralLengthExtraBits[code] * 256 + m_literalLengthBase - m_literalLengthWeight[code];
    }
    std::int32_t matchPrice(std::uint32_t offsetCode, std::uint32_t matchLength) const
    {
        const int offsetClass = std::bit_width(offsetCode) - 1;
        std::int32_t price =
            offsetClass * 256 + m_offsetClassBase - m_offsetClassWeight[static_cast<std::size_t>(offsetClass)];
        if (priceLevel < 2 && offsetClass >= 20)
            price += (offsetClass - 19) * 2 * 256;
        const unsigned code = matchLengthCode(matchLength - 3);
        price += kMatchLengthExtraBits[code] * 256 + m_matchLengthBase - m_matchLengthWeight[code];
        return price + 51;
    }
    void updateStatistics(std::uint32_t literalLength, const std::uint8_t* literals, std::uint32_t offsetCode,
                          std::uint32_t matchLength);
    void setBasePrices();

    // The weight of a count: about log2 of it, in 1/256 bit; finer above price level 0.
    std::int32_t weight(std::uint32_t count) const;

    int priceLevel = 0;
    bool hasChosenSequences() const { return m_hasChosenSequences; }

    std::array<std::uint32_t, 256> literalCounts{};
    std::array<std::uint32_t, 36> literalLengthCounts{};
    std::array<std::uint32_t, 53> matchLengthCounts{};
    std::array<std::uint32_t, 32> offsetClassCounts{};
    std::uint32_t literalSum = 0;
    std::uint32_t literalLengthSum = 0;
    std::uint32_t matchLengthSum = 0;
    std::uint32_t offsetClassSum = 0;

private:
    void recomputeWeights();

    std::array<std::int32_t, 256> m_literalWeight{};
    std::array<std::int32_t, 36> m_literalLengthWeight{};
    std::array<std::int32_t, 53> m_matchLengthWeight{};
    std::array<std::int32_t, 32> m_offsetClassWeight{};
    std::int32_t m_literalBase = 0;
    std::int32_t m_literalLengthBase = 0;
    std::int32_t m_matchLengthBase = 0;
    std::int32_t m_offsetClassBase = 0;
    bool m_hasChosenSequences = false;
};

// Scales a count table so that its sum comes down to about 2^target; returns the new sum.
std::uint32_t scaleCounts(std::uint32_t* counts, std::size_t size, std::uint32_t sum, int target);

// Where the optimal parser stands in the long-distance candidates of the current block.
struct ZstdLongMatchCursor {
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    const ZstdRawSequenceStore* store = nullptr;
    std::size_t sequence = 0;
    std::uint32_t consumed = 0;  // bytes of the current sequence already behind the parser
    std::uint32_t start = kNone;  // block-relative
    std::uint32_t end = kNone;
    std::uint32_t offset = 0;
};

// The optimal parser's work arrays and statistics, allocated once per encoder.
struct ZstdOptimalState {
    static constexpr std::size_t kMaxStretch = 4095;
    static constexpr std::size_t kMaxMatches = 4096;

    struct Match {
        std::uint32_t offsetCode;
        std::uint32_t length;
    };
    struct Node {
        std::int32_t price;
        std::uint32_t offsetCode;
        std::uint32_t matchLength;  // 0: reached by literals from the stretch start
        std::uint32_t literalLength;
        std::array<std::uint32_t, 3> repeatOffsets;
    };
    struct Sequence {
        std::uint32_t literalLength, matchLength, offsetCode;
    };

    ZstdOptimalStatistics statistics;
    std::array<Match, kMaxMatches + 4> matches;
    std::array<Node, kMaxStretch + 4> nodes;
    std::array<Sequence, kMaxStretch + 4> stretch;
    ZstdLongMatchCursor cursor;
    bool twoPassStartDone = false;
};

}  // namespace codecs
