#include "codecs/bzip2_block_coder.h"

#include "codecs/byte_writer.h"
#include <algorithm>
#include <cstring>
#include <limits>

namespace codecs {

namespace {

constexpr std::uint16_t kRunA = 0;
constexpr std::uint16_t kRunB = 1;
constexpr int kGroupSize = 50;
constexpr int kRefinementPasses = 4;
constexpr std::uint8_t kLowCost = 0;
constexpr std::uint8_t kHighCost = 15;

struct SymbolCounts {
    int alphabetSize;
    std::size_t symbolCount;
};

// Move-to-front of the sorted rotations' preceding bytes, zero runs as run A / run B digits.
SymbolCounts makeSymbols(const Bzip2Block& block, Bzip2CodingWork& work)
{
    std::array<std::uint8_t, 256> byteMap{};
    int used = 0;
    for (int value = 0; value < 256; ++value)
        if ((*block.inUse)[value])
            byteMap[value] = static_cast<std::uint8_t>(used++);
    const int endSymbol = used + 1;
    std::fill(work.symbolFrequencies.begin(), work.symbolFrequencies.end(), 0);

    std::array<std::uint8_t, 256> recency{};
    for (int i = 0; i < used; ++i)
        recency[i] = static_cast<std::uint8_t>(i);

    std::uint16_t* symbols = work.symbols.data();
    std::int32_t* frequencies = work.symbolFrequencies.data();
    const std::uint32_t* order = work.sort.order.data();
    const std::uint8_t* bytes = block.bytes;
    const std::int32_t n = block.length;
    std::size_t written = 0;
    std::int32_t zeros = 0;

    const auto emitZeros = [&] {
        std::int32_t z = zeros - 1;
        while (true) {
            const std::uint16_t symbol = (z & 1) ? kRunB : kRunA;
            symbols[written++] = symbol;
            ++frequencies[symbol];
            if (z < 2)
                break;
            z = (z - 2) / 2;
        }
        zeros = 0;
    };

    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = order[i] == 0 ? n - 1 : static_cast<std::int32_t>(order[i]) - 1;
        const std::uint8_t c = byteMap[bytes[p]];
        if (recency[0] == c) {
            ++zeros;
            continue;
        }
        if (zeros > 0)
            emitZeros();
        // Move c to the front, shifting what was before it; the values are distinct, so the
        // library's byte search finds its place.
        const auto k = static_cast<int>(static_cast<const std::uint8_t*>(std::memchr(recency.data() + 1, c, 255)) - recency.data());
        std::memmove(recency.data() + 1, recency.data(), static_cast<std::size_t>(k));
        recency[0] = c;
        const auto symbol = static_cast<std::uint16_t>(k + 1);
        symbols[written++] = symbol;
        ++frequencies[symbol];
    }
    if (zeros > 0)
        emitZeros();
    symbols[written++] = static_cast<std::uint16_t>(endSymbol);
    ++frequencies[endSymbol];
    return {used + 2, written};
}

int tableCountFor(std::size_t symbolCount)
{
    if (symbolCount < 200)
        return 2;
    if (symbolCount < 600)
        return 3;
    if (symbolCount < 1200)
        return 4;
    if (symbolCount < 2400)
        return 5;
    return 6;
}

}  // namespace

void Bzip2BitWriter::writeBits(int count, std::uint32_t value)
{
    m_bits = (m_bits << count) | (value & ((std::uint64_t(1) << count) - 1));
    m_bitCount += count;
    while (m_bitCount >= 8) {
        m_bitCount -= 8;
        m_out->writeByte(static_cast<std::uint8_t>(m_bits >> m_bitCount));
    }
}

void Bzip2BitWriter::padToByte()
{
    if (m_bitCount > 0)
        writeBits(8 - m_bitCount, 0);
}

void Bzip2CodingWork::resize(std::size_t blockCapacity)
{
    sort.resize(blockCapacity);
    symbols.reset(blockCapacity + 1);
    selectors.assign(kBzip2MaxSelectors, 0);
    selectorsMtf.assign(kBzip2MaxSelectors, 0);
}

bool bzip2CodeLengths(std::uint8_t* lengths, const std::int32_t* frequencies, int alphabetSize, int limit)
{
    constexpr int kMaxHeap = kBzip2MaxAlphabet + 2;
    constexpr int kMaxNodes = kBzip2MaxAlphabet * 2;
    std::array<std::int32_t, kMaxHeap> heap{};
    std::array<std::int32_t, kMaxNodes> weight{};
    std::array<std::int32_t, kMaxNodes> parent{};
    if (alphabetSize < 1 || alphabetSize > kBzip2MaxAlphabet)
        return false;
    // Weights carry the frequency above 8 bits of height; the root's sum must fit.
    std::int64_t total = 0;
    for (int i = 0; i < alphabetSize; ++i) {
        if (frequencies[i] < 0)
            return false;
        total += std::max(frequencies[i], 1);
    }
    if (total > (std::numeric_limits<std::int32_t>::max() >> 8))
        return false;

    // The low byte of a weight holds the height of its subtree, so lighter and flatter trees win ties.
    for (int i = 0; i < alphabetSize; ++i)
        weight[i + 1] = (frequencies[i] == 0 ? 1 : frequencies[i]) << 8;

    while (true) {
        int nodes = alphabetSize;
        int heapSize = 0;
        heap[0] = 0;
        weight[0] = 0;
        parent[0] = -2;

        const auto upHeap = [&](int at) {
            const std::int32_t entry = heap[at];
            while (weight[entry] < weight[heap[at >> 1]]) {
                heap[at] = heap[at >> 1];
                at >>= 1;
            }
            heap[at] = entry;
        };
        const auto downHeap = [&](int at) {
            const std::int32_t entry = heap[at];
            while (true) {
                int child = at << 1;
                if (child > heapSize)
                    break;
                if (child < heapSize && weight[heap[child + 1]] < weight[heap[child]])
                    ++child;
                if (weight[entry] < weight[heap[child]])
                    break;
                heap[at] = heap[child];
                at = child;
            }
            heap[at] = entry;
        };

        for (int i = 1; i <= alphabetSize; ++i) {
            parent[i] = -1;
            heap[++heapSize] = i;
            upHeap(heapSize);
        }
        if (heapSize >= kMaxHeap)
            return false;
        while (heapSize > 1) {
            const std::int32_t first = heap[1];
            heap[1] = heap[heapSize--];
            downHeap(1);
            const std::int32_t second = heap[1];
            heap[1] = heap[heapSize--];
            downHeap(1);
            ++nodes;
            if (nodes >= kMaxNodes)
                return false;
            parent[first] = parent[second] = nodes;
            const std::int32_t w1 = weight[first];
            const std::int32_t w2 = weight[second];
            weight[nodes] = ((w1 & ~0xFF) + (w2 & ~0xFF)) | (1 + std::max(w1 & 0xFF, w2 & 0xFF));
            parent[nodes] = -1;
            heap[++heapSize] = nodes;
            upHeap(heapSize);
        }

        bool tooLong = false;
        for (int i = 1; i <= alphabetSize; ++i) {
            int depth = 0;
            for (int k = i; parent[k] >= 0; k = parent[k])
                ++depth;
            lengths[i - 1] = static_cast<std::uint8_t>(depth);
            if (depth > limit)
                tooLong = true;
        }
        if (!tooLong)
            return true;
        for (int i = 1; i <= alphabetSize; ++i)
            weight[i] = (1 + (weight[i] >> 8) / 2) << 8;
    }
}

bool bzip2CodeBlock(const Bzip2Block& block, Bzip2CodingWork& work, Bzip2BitWriter& out)
{
    const Bzip2SortResult sorted = bzip2BlockSort(block.bytes, block.length, work.sort);
    if (!sorted.ok)
        return false;

    for (const std::uint8_t byte : {0x31, 0x41, 0x59, 0x26, 0x53, 0x59})
        out.writeBits(8, byte);
    out.writeBits(32, block.crc);
    out.writeBits(1, 0);  // not randomised
    out.writeBits(24, sorted.originPointer);

    const auto [alphabetSize, symbolCount] = makeSymbols(block, work);
    const std::uint16_t* symbols = work.symbols.data();

    // Initial tables: the alphabet cut into ranges of about equal frequency, each table cheap on
    // its own range.
    const int tables = tableCountFor(symbolCount);
    for (int t = 0; t < kBzip2MaxTables; ++t)
        std::fill(work.lengths[t].begin(), work.lengths[t].begin() + alphabetSize, kHighCost);
    {
        int parts = tables;
        std::int64_t remaining = static_cast<std::int64_t>(symbolCount);
        int start = 0;
        while (parts > 0) {
            const std::int64_t target = remaining / parts;
            int end = start - 1;
            std::int64_t sum = 0;
            while (sum < target && end < alphabetSize - 1) {
                ++end;
                sum += work.symbolFrequencies[end];
            }
            if (end > start && parts != tables && parts != 1 && (tables - parts) % 2 == 1) {
                sum -= work.symbolFrequencies[end];
                --end;
            }
            auto& lengths = work.lengths[parts - 1];
            for (int v = 0; v < alphabetSize; ++v)
                lengths[v] = (v >= start && v <= end) ? kLowCost : kHighCost;
            --parts;
            start = end + 1;
            remaining -= sum;
        }
    }

    std::size_t selectorCount = 0;
    for (int pass = 0; pass < kRefinementPasses; ++pass) {
        for (int t = 0; t < tables; ++t)
            std::fill(work.frequencies[t].begin(), work.frequencies[t].end(), 0);
        selectorCount = 0;
        // With six tables, the lengths of two tables share one word, so a group's six costs take
        // three additions a symbol; a group's sums stay far below 16 bits.
        std::array<std::array<std::uint32_t, 3>, kBzip2MaxAlphabet> packed;
        if (tables == kBzip2MaxTables) {
            for (int v = 0; v < alphabetSize; ++v)
                for (int pair = 0; pair < 3; ++pair)
                    packed[v][pair] = work.lengths[2 * pair][v] | (std::uint32_t(work.lengths[2 * pair + 1][v]) << 16);
        }
        for (std::size_t groupStart = 0; groupStart < symbolCount; groupStart += kGroupSize) {
            const std::size_t groupEnd = std::min(groupStart + kGroupSize, symbolCount);
            std::array<int, kBzip2MaxTables> cost{};
            if (tables == kBzip2MaxTables) {
                std::uint32_t cost01 = 0;
                std::uint32_t cost23 = 0;
                std::uint32_t cost45 = 0;
                for (std::size_t i = groupStart; i < groupEnd; ++i) {
                    const auto& lengths = packed[symbols[i]];
                    cost01 += lengths[0];
                    cost23 += lengths[1];
                    cost45 += lengths[2];
                }
                cost = {int(cost01 & 0xFFFF), int(cost01 >> 16), int(cost23 & 0xFFFF),
                        int(cost23 >> 16), int(cost45 & 0xFFFF), int(cost45 >> 16)};
            } else {
                for (std::size_t i = groupStart; i < groupEnd; ++i) {
                    const std::uint16_t symbol = symbols[i];
                    for (int t = 0; t < tables; ++t)
                        cost[t] += work.lengths[t][symbol];
                }
            }
            int best = 0;
            for (int t = 1; t < tables; ++t)
                if (cost[t] < cost[best])
                    best = t;
            if (selectorCount >= static_cast<std::size_t>(kBzip2MaxSelectors))
                return false;
            work.selectors[selectorCount++] = static_cast<std::uint8_t>(best);
            auto& frequencies = work.frequencies[best];
            for (std::size_t i = groupStart; i < groupEnd; ++i)
                ++frequencies[symbols[i]];
        }
        for (int t = 0; t < tables; ++t)
            if (!bzip2CodeLengths(work.lengths[t].data(), work.frequencies[t].data(), alphabetSize, kBzip2MaxCodeLength))
                return false;
    }
    if (selectorCount >= 32768 || selectorCount > static_cast<std::size_t>(kBzip2MaxSelectors))
        return false;

    {
        std::array<std::uint8_t, kBzip2MaxTables> recency;
        for (int t = 0; t < tables; ++t)
            recency[t] = static_cast<std::uint8_t>(t);
        for (std::size_t i = 0; i < selectorCount; ++i) {
            const std::uint8_t selector = work.selectors[i];
            int k = 0;
            std::uint8_t carried = recency[0];
            while (carried != selector) {
                ++k;
                std::swap(carried, recency[k]);
            }
            recency[0] = carried;
            work.selectorsMtf[i] = static_cast<std::uint8_t>(k);
        }
    }

    for (int t = 0; t < tables; ++t) {
        const auto& lengths = work.lengths[t];
        const int minLength = *std::min_element(lengths.begin(), lengths.begin() + alphabetSize);
        const int maxLength = *std::max_element(lengths.begin(), lengths.begin() + alphabetSize);
        if (maxLength > kBzip2MaxCodeLength || minLength < 1)
            return false;
        std::uint32_t code = 0;
        for (int length = minLength; length <= maxLength; ++length) {
            for (int v = 0; v < alphabetSize; ++v)
                if (lengths[v] == length)
                    work.codes[t][v] = code++;
            code <<= 1;
        }
    }

    // Byte map: which sixteens of byte values are in use, then the values within them.
    {
        std::uint32_t sixteens = 0;
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                if ((*block.inUse)[i * 16 + j])
                    sixteens |= 0x8000u >> i;
        out.writeBits(16, sixteens);
        for (int i = 0; i < 16; ++i) {
            if (!(sixteens & (0x8000u >> i)))
                continue;
            std::uint32_t bits = 0;
            for (int j = 0; j < 16; ++j)
                if ((*block.inUse)[i * 16 + j])
                    bits |= 0x8000u >> j;
            out.writeBits(16, bits);
        }
    }

    out.writeBits(3, static_cast<std::uint32_t>(tables));
    out.writeBits(15, static_cast<std::uint32_t>(selectorCount));
    for (std::size_t i = 0; i < selectorCount; ++i) {
        for (int j = 0; j < work.selectorsMtf[i]; ++j)
            out.writeBits(1, 1);
        out.writeBits(1, 0);
    }

    for (int t = 0; t < tables; ++t) {
        const auto& lengths = work.lengths[t];
        int current = lengths[0];
        out.writeBits(5, static_cast<std::uint32_t>(current));
        for (int v = 0; v < alphabetSize; ++v) {
            while (current < lengths[v]) {
                out.writeBits(2, 2);
                ++current;
            }
            while (current > lengths[v]) {
                out.writeBits(2, 3);
                --current;
            }
            out.writeBits(1, 0);
        }
    }

    std::size_t group = 0;
    for (std::size_t groupStart = 0; groupStart < symbolCount; groupStart += kGroupSize, ++group) {
        const std::size_t groupEnd = std::min(groupStart + kGroupSize, symbolCount);
        const int table = work.selectors[group];
        if (table >= tables)
            return false;
        const auto& lengths = work.lengths[table];
        const auto& codes = work.codes[table];
        for (std::size_t i = groupStart; i < groupEnd; ++i)
            out.writeBits(lengths[symbols[i]], codes[symbols[i]]);
    }
    return group == selectorCount;
}

}  // namespace codecs
