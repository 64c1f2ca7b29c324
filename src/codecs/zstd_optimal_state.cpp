#include "codecs/zstd_optimal_state.h"

#include "codecs/zstd_code_bits.h"
#include "codecs/zstd_sequences.h"
#include <bit>

namespace codecs {
namespace {

int highestBit(std::uint32_t value) { return std::bit_width(value) - 1; }

template <std::size_t N>
std::uint32_t sumOf(const std::array<std::uint32_t, N>& counts)
{
    std::uint32_t sum = 0;
    for (const std::uint32_t c : counts)
        sum += c;
    return sum;
}

constexpr std::uint32_t kSeedOffsetClassCounts[11] = {6, 2, 1, 1, 2, 3, 4, 4, 4, 3, 2};

}  // namespace

std::uint32_t scaleCounts(std::uint32_t* counts, std::size_t size, std::uint32_t sum, int target)
{
    const std::uint32_t factor = sum >> target;
    if (factor <= 1)
        return sum;
    const int shift = highestBit(factor);
    std::uint32_t newSum = 0;
    for (std::size_t s = 0; s < size; ++s) {
        counts[s] = 1 + (counts[s] >> shift);
        newSum += counts[s];
    }
    return newSum;
}

std::int32_t ZstdOptimalStatistics::weight(std::uint32_t count) const
{
    const std::uint32_t n = count + 1;
    const int hb = highestBit(n);
    std::int32_t w = hb * 256;
    if (priceLevel > 0)
        w += static_cast<std::int32_t>((std::uint64_t{n} << 8) >> hb);
    return w;
}

void ZstdOptimalStatistics::recomputeWeights()
{
    for (std::size_t s = 0; s < literalCounts.size(); ++s)
        m_literalWeight[s] = weight(literalCounts[s]);
    for (std::size_t s = 0; s < literalLengthCounts.size(); ++s)
        m_literalLengthWeight[s] = weight(literalLengthCounts[s]);
    for (std::size_t s = 0; s < matchLengthCounts.size(); ++s)
        m_matchLengthWeight[s] = weight(matchLengthCounts[s]);
    for (std::size_t s = 0; s < offsetClassCounts.size(); ++s)
        m_offsetClassWeight[s] = weight(offsetClassCounts[s]);
}

void ZstdOptimalStatistics::setBasePrices()
{
    m_literalBase = weight(literalSum);
    m_literalLengthBase = weight(literalLengthSum);
    m_matchLengthBase = weight(matchLengthSum);
    m_offsetClassBase = weight(offsetClassSum);
}

void ZstdOptimalStatistics::rescaleStatistics(const std::uint8_t* block, std::size_t size)
{
    if (m_hasChosenSequences) {
        literalSum = scaleCounts(literalCounts.data(), literalCounts.size(), literalSum, 12);
        literalLengthSum = scaleCounts(literalLengthCounts.data(), literalLengthCounts.size(), literalLengthSum, 11);
        matchLengthSum = scaleCounts(matchLengthCounts.data(), matchLengthCounts.size(), matchLengthSum, 11);
        offsetClassSum = scaleCounts(offsetClassCounts.data(), offsetClassCounts.size(), offsetClassSum, 11);
    } else {
        literalCounts.fill(0);
        for (std::size_t i = 0; i < size; ++i)
            ++literalCounts[block[i]];
        for (std::uint32_t& c : literalCounts)
            c = c == 0 ? 0 : (c >> 8) + 1;
        literalLengthCounts.fill(1);
        literalLengthCounts[0] = 4;
        literalLengthCounts[1] = 2;
        matchLengthCounts.fill(1);
        offsetClassCounts.fill(1);
        for (std::size_t s = 0; s < 11; ++s)
            offsetClassCounts[s] = kSeedOffsetClassCounts[s];
        literalSum = sumOf(literalCounts);
        literalLengthSum = sumOf(literalLengthCounts);
        matchLengthSum = sumOf(matchLengthCounts);
        offsetClassSum = sumOf(offsetClassCounts);
    }
    recomputeWeights();
    setBasePrices();
}

void ZstdOptimalStatistics::updateStatistics(std::uint32_t literalLength, const std::uint8_t* literals,
                                             std::uint32_t offsetCode, std::uint32_t matchLength)
{
    m_hasChosenSequences = true;
    for (std::uint32_t i = 0; i < literalLength; ++i) {
        literalCounts[literals[i]] += 2;
        m_literalWeight[literals[i]] = weight(literalCounts[literals[i]]);
    }
    literalSum += 2 * literalLength;
    const unsigned ll = literalLengthCode(literalLength);
    ++literalLengthCounts[ll];
    ++literalLengthSum;
    m_literalLengthWeight[ll] = weight(literalLengthCounts[ll]);
    const auto offsetClass = static_cast<std::size_t>(highestBit(offsetCode));
    ++offsetClassCounts[offsetClass];
    ++offsetClassSum;
    m_offsetClassWeight[offsetClass] = weight(offsetClassCounts[offsetClass]);
    const unsigned ml = matchLengthCode(matchLength - 3);
    ++matchLengthCounts[ml];
    ++matchLengthSum;
    m_matchLengthWeight[ml] = weight(matchLengthCounts[ml]);
}

}  // namespace codecs
