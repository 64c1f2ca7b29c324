#include "codecs/zstd_fse.h"

#include "codecs/zstd_errors.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace codecs {
namespace {

int bitWidth(std::uint64_t x) { return static_cast<int>(std::bit_width(x)); }

std::array<std::uint16_t, 256> makeInverseProbabilityLog256()
{
    std::array<std::uint16_t, 256> table{};
    for (int x = 1; x < 256; ++x)
        table[x] = static_cast<std::uint16_t>(std::floor(256.0 * std::log2(256.0 / x)));
    return table;
}

// Bits of a table description, low bits first.
class DescriptionWriter {
public:
    explicit DescriptionWriter(std::uint8_t* out) : m_out(out) {}
    void add(std::uint32_t value, int bits)
    {
        m_acc |= std::uint64_t{value} << m_count;
        m_count += bits;
        while (m_count >= 8) {
            m_out[m_length++] = static_cast<std::uint8_t>(m_acc);
            m_acc >>= 8;
            m_count -= 8;
        }
    }
    std::size_t finish()
    {
        if (m_count > 0)
            m_out[m_length++] = static_cast<std::uint8_t>(m_acc);
        return m_length;
    }

private:
    std::uint8_t* m_out;
    std::size_t m_length = 0;
    std::uint64_t m_acc = 0;
    int m_count = 0;
};

void normalizeFallback(std::int16_t* normalized, const std::uint32_t* counts, std::uint64_t total, int maxSymbol,
                       int tableLog, std::int16_t lowValue)
{
    constexpr std::int16_t kPending = -2;
    const std::uint64_t lowThreshold = total >> tableLog;
    std::uint64_t lowOne = (3 * total) >> (tableLog + 1);
    std::uint64_t distributed = 0;
    std::uint64_t rest = total;
    for (int s = 0; s <= maxSymbol; ++s) {
        const std::uint32_t c = counts[s];
        if (c == 0) {
            normalized[s] = 0;
        } else if (c <= lowThreshold) {
            normalized[s] = lowValue;
            ++distributed;
            rest -= c;
        } else if (c <= lowOne) {
            normalized[s] = 1;
            ++distributed;
            rest -= c;
        } else {
            normalized[s] = kPending;
        }
    }
    const std::uint64_t tableSize = std::uint64_t{1} << tableLog;
    if (distributed > tableSize)
        throw ZstdFseEncoderException("Accuracy of " + std::to_string(tableLog) + " is too small for " +
                                      std::to_string(maxSymbol) + " symbols");
    std::uint64_t toDistribute = tableSize - distributed;
    if (toDistribute == 0)
        return;

    if (rest / toDistribute > lowOne) {
        lowOne = (3 * rest) / (2 * toDistribute);
        for (int s = 0; s <= maxSymbol; ++s) {
            if (normalized[s] == kPending && counts[s] <= lowOne) {
                normalized[s] = 1;
                ++distributed;
                rest -= counts[s];
            }
        }
        toDistribute = tableSize - distributed;
    }

    if (distributed == static_cast<std::uint64_t>(maxSymbol) + 1) {
        // Every symbol holds one state; a count below the low threshold still means one.
        int largest = 0;
        for (int s = 1; s <= maxSymbol; ++s)
            if (counts[s] > counts[largest])
                largest = s;
        const std::int64_t states = normalized[largest] < 0 ? 1 : normalized[largest];
        normalized[largest] = static_cast<std::int16_t>(states + static_cast<std::int64_t>(toDistribute));
        return;
    }

    if (rest == 0) {
        // Only reached with a table log that the counts do not support; a pass that hands out
        // nothing would otherwise loop for ever.
        while (toDistribute > 0) {
            bool handedOut = false;
            for (int s = 0; s <= maxSymbol && toDistribute > 0; ++s) {
                if (normalized[s] > 0) {
                    ++normalized[s];
                    --toDistribute;
                    handedOut = true;
                }
            }
            if (!handedOut)
                throw ZstdFseEncoderException("Probabilities do not add up to the table");
        }
        return;
    }

    const int vLog = 62 - tableLog;
    const std::uint64_t mid = (std::uint64_t{1} << (vLog - 1)) - 1;
    const std::uint64_t rStep = ((std::uint64_t{1} << vLog) * toDistribute + mid) / rest;
    std::uint64_t acc = mid;
    for (int s = 0; s <= maxSymbol; ++s) {
        if (normalized[s] != kPending)
            continue;
        const std::uint64_t end = acc + counts[s] * rStep;
        const std::uint64_t value = (end >> vLog) - (acc >> vLog);
        if (value < 1)
            throw ZstdFseEncoderException("Accuracy of " + std::to_string(tableLog) + " is too small for " +
                                          std::to_string(maxSymbol) + " symbols");
        normalized[s] = static_cast<std::int16_t>(value);
        acc = end;
    }
}

}  // namespace

const std::array<std::uint16_t, 256> inverseProbabilityLog256 = makeInverseProbabilityLog256();

int fseOptimalTableLog(int maxTableLog, std::uint64_t total, int maxSymbol)
{
    if (total <= 1)
        return 5;
    int t = maxTableLog;
    const int x = bitWidth(total - 1) - 3;
    if (x >= 0 && x < maxTableLog)
        t = x;
    const int minBits = std::min(bitWidth(total), bitWidth(static_cast<std::uint64_t>(maxSymbol)) + 1);
    t = std::max(t, minBits);
    t = std::max(t, 5);
    return std::min(t, maxTableLog);
}

bool normalizeFseCounts(std::int16_t* normalized, const std::uint32_t* counts, std::uint64_t total, int maxSymbol,
                        int tableLog, bool useLowProbability)
{
    static constexpr std::uint64_t kRest[8] = {0, 473195, 504333, 520860, 550000, 700000, 750000, 830000};
    const std::int16_t lowValue = useLowProbability ? -1 : 1;
    const std::uint64_t step = (std::uint64_t{1} << 62) / total;
    const int scale = 62 - tableLog;
    const std::uint64_t vStep = std::uint64_t{1} << (scale - 20);
    const std::uint64_t lowThreshold = total >> tableLog;
    std::int64_t remaining = std::int64_t{1} << tableLog;
    int largest = 0;
    std::int64_t largestValue = 0;
    for (int s = 0; s <= maxSymbol; ++s) {
        const std::uint64_t c = counts[s];
        if (c == total)
            return false;
        if (c == 0) {
            normalized[s] = 0;
        } else if (c <= lowThreshold) {
            normalized[s] = lowValue;
            --remaining;
        } else {
            std::uint64_t p = (c * step) >> scale;
            if (p < 8 && c * step - (p << scale) > vStep * kRest[p])
                ++p;
            normalized[s] = static_cast<std::int16_t>(p);
            remaining -= static_cast<std::int64_t>(p);
            if (static_cast<std::int64_t>(p) > largestValue) {
                largestValue = static_cast<std::int64_t>(p);
                largest = s;
            }
        }
    }
    if (-remaining >= (normalized[largest] >> 1))
        normalizeFallback(normalized, counts, total, maxSymbol, tableLog, lowValue);
    else
        normalized[largest] = static_cast<std::int16_t>(normalized[largest] + remaining);
    return true;
}

std::size_t writeFseTableDescription(std::uint8_t* out, std::size_t position, const std::int16_t* normalized,
                                     int maxSymbol, int tableLog)
{
    DescriptionWriter writer(out + position);
    const int tableSize = 1 << tableLog;
    writer.add(static_cast<std::uint32_t>(tableLog - 5), 4);
    int remaining = tableSize + 1;
    int threshold = tableSize;
    int nbBits = tableLog + 1;
    int symbol = 0;
    bool previousIsZero = false;
    while (remaining > 1) {
        if (symbol > maxSymbol)
            throw ZstdFseEncoderException("Probabilities do not add up to the table");
        if (previousIsZero) {
            const int start = symbol;
            while (symbol <= maxSymbol && normalized[symbol] == 0)
                ++symbol;
            if (symbol > maxSymbol)
                throw ZstdFseEncoderException("Probabilities do not add up to the table");
            int repeat = symbol - start;
            while (repeat >= 24) {
                writer.add(0xFFFF, 16);
                repeat -= 24;
            }
            while (repeat >= 3) {
                writer.add(3, 2);
                repeat -= 3;
            }
            writer.add(static_cast<std::uint32_t>(repeat), 2);
        }
        int count = normalized[symbol++];
        const int states = count < 0 ? -count : count;
        if (states > remaining - 1)
            throw ZstdFseEncoderException("Probabilities overshoot the table size");
        const int max = 2 * threshold - 1 - remaining;
        remaining -= states;
        ++count;
        if (count >= threshold)
            count += max;
        writer.add(static_cast<std::uint32_t>(count), count < max ? nbBits - 1 : nbBits);
        previousIsZero = count == 1;
        while (remaining < threshold) {
            --nbBits;
            threshold >>= 1;
        }
    }
    return writer.finish();
}

int spreadFseSymbols(const std::int16_t* normalized, int maxSymbol, int tableSize, std::uint8_t* spread,
                     std::uint16_t* stateCounts)
{
    int highThreshold = tableSize - 1;
    for (int s = 0; s <= maxSymbol; ++s) {
        if (normalized[s] == -1) {
            spread[highThreshold--] = static_cast<std::uint8_t>(s);
            if (stateCounts)
                stateCounts[s] = 1;
        } else if (stateCounts) {
            stateCounts[s] = static_cast<std::uint16_t>(std::max<int>(normalized[s], 0));
        }
    }
    const int step = (tableSize >> 1) + (tableSize >> 3) + 3;
    const int mask = tableSize - 1;
    int position = 0;
    for (int s = 0; s <= maxSymbol; ++s) {
        for (int i = 0; i < normalized[s]; ++i) {
            spread[position] = static_cast<std::uint8_t>(s);
            do {
                position = (position + step) & mask;
            } while (position > highThreshold);
        }
    }
    if (position != 0)
        throw ZstdFseException("Table spread did not return to its start");
    return highThreshold;
}

void buildFseTable(FseEncodingTable& table, const std::int16_t* normalized, int maxSymbol, int tableLog,
                   FseScratch& scratch)
{
    const int tableSize = 1 << tableLog;
    table.tableLog = tableLog;
    table.maxSymbol = maxSymbol;
    auto& cum = scratch.cumulative;
    cum[0] = 0;
    for (int s = 0; s <= maxSymbol; ++s)
        cum[s + 1] = cum[s] + (normalized[s] == -1 ? 1u : static_cast<std::uint32_t>(std::max<int>(normalized[s], 0)));
    spreadFseSymbols(normalized, maxSymbol, tableSize, scratch.spread.data());
    for (int u = 0; u < tableSize; ++u) {
        const int s = scratch.spread[u];
        table.nextState[cum[s]++] = static_cast<std::uint16_t>(tableSize + u);
    }
    std::int32_t total = 0;
    for (int s = 0; s <= maxSymbol; ++s) {
        FseSymbolTransform& t = table.transforms[s];
        const int n = normalized[s];
        if (n == 0) {
            t.deltaNbBits = ((tableLog + 1) << 16) - tableSize;
            t.deltaFindState = 0;
        } else if (n == 1 || n == -1) {
            t.deltaNbBits = (tableLog << 16) - tableSize;
            t.deltaFindState = total - 1;
            ++total;
        } else {
            const int m = tableLog - (bitWidth(static_cast<std::uint64_t>(n - 1)) - 1);
            t.deltaNbBits = (m << 16) - (n << m);
            t.deltaFindState = total - n;
            total += n;
        }
    }
}

void buildFseRleTable(FseEncodingTable& table, int symbol, FseScratch& scratch)
{
    std::fill(scratch.normalized.begin(), scratch.normalized.begin() + symbol, std::int16_t{0});
    scratch.normalized[symbol] = 1;
    buildFseTable(table, scratch.normalized.data(), symbol, 0, scratch);
}

std::uint64_t entropyCost(const std::uint32_t* counts, int maxSymbol, std::uint64_t total)
{
    std::uint64_t cost = 0;
    for (int s = 0; s <= maxSymbol; ++s) {
        const std::uint64_t c = counts[s];
        if (c == 0)
            continue;
        // A symbol holding every count would index 256; it costs nothing per symbol.
        const std::uint64_t q = std::clamp<std::uint64_t>(256 * c / total, 1, 255);
        cost += c * inverseProbabilityLog256[q];
    }
    return cost >> 8;
}

std::uint64_t predefinedTableCost(const std::int16_t* distribution, int accuracyLog, const std::uint32_t* counts,
                                  int maxSymbol)
{
    std::uint64_t cost = 0;
    for (int s = 0; s <= maxSymbol; ++s) {
        const int value = distribution[s] == -1 ? 1 : distribution[s];
        cost += std::uint64_t{counts[s]} * inverseProbabilityLog256[(value << (8 - accuracyLog)) & 255];
    }
    return cost >> 8;
}

std::int64_t repeatTableCost(const FseEncodingTable& table, const std::uint32_t* counts, int maxSymbol)
{
    if (table.maxSymbol < maxSymbol)
        return -1;
    const int tableLog = table.tableLog;
    std::int64_t cost = 0;
    for (int s = 0; s <= maxSymbol; ++s) {
        if (counts[s] == 0)
            continue;
        const std::int64_t deltaNbBits = table.transforms[s].deltaNbBits;
        const std::int64_t minBits = deltaNbBits >> 16;
        const std::int64_t delta = ((minBits + 1) << 16) - deltaNbBits - (std::int64_t{1} << tableLog);
        const std::int64_t symbolCost = (minBits + 1) * 256 - ((delta * 256) >> tableLog);
        if (symbolCost >= (tableLog + 1) * 256)
            return -1;
        cost += std::int64_t{counts[s]} * symbolCost;
    }
    return cost;
}

std::size_t fseHeaderCost(const std::uint32_t* counts, std::uint64_t total, int maxSymbol, int tableLog,
                          FseScratch& scratch)
{
    if (!normalizeFseCounts(scratch.normalized.data(), counts, total, maxSymbol, tableLog, total >= 2048))
        return 0;
    return writeFseTableDescription(scratch.description.data(), 0, scratch.normalized.data(), maxSymbol, tableLog);
}

}  // namespace codecs
