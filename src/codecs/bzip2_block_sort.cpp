// The block sort as one file on purpose: the main sorter and the fallback (for small
// blocks and for those the main one gives up on) share the work buffers and the inline
// compare helpers, and one translation unit lets the optimiser inline those into both.
#include "codecs/bzip2_block_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace codecs {

namespace {

constexpr std::int32_t kFallbackThreshold = 10000;
// Work factor 30 of level 9: the main sort may spend 9 comparison rounds a byte.
constexpr std::int32_t kBudgetPerByte = (30 - 1) / 3;
constexpr std::uint32_t kSortedMark = 1u << 21;
constexpr std::uint32_t kClearMark = ~kSortedMark;
constexpr std::int32_t kRadixDepth = 2;
constexpr std::int32_t kQuickSortSmall = 20;
constexpr std::int32_t kQuickSortMaxDepth = kRadixDepth + 12;
constexpr int kStackSize = 100;

constexpr std::array<std::int32_t, 14> kShellIncrements = {
    1, 4, 13, 40, 121, 364, 1093, 3280, 9841, 29524, 88573, 265720, 797161, 2391484,
};

// Main sort ----------------------------------------------------------------------------------

class MainSorter {
public:
    MainSorter(std::uint8_t* block, std::int32_t n, Bzip2SortWork& work, std::int32_t& budget)
        : m_block(block)
        , m_quadrant(work.quadrant.data())
        , m_order(work.order.data())
        , m_counters(work.counters.data())
        , m_n(n)
        , m_budget(budget)
    {
    }

    bool run();

private:
    // Is the rotation at i1 greater than the one at i2, compared from those positions on?
    bool greater(std::int32_t i1, std::int32_t i2);
    void shellSort(std::int32_t lo, std::int32_t hi, std::int32_t depth);
    bool quickSort(std::int32_t lo, std::int32_t hi, std::int32_t depth);
    std::uint32_t bigBucketSize(std::int32_t b) const
    {
        return (m_counters[(b + 1) << 8] & kClearMark) - (m_counters[b << 8] & kClearMark);
    }

    std::uint8_t* m_block;
    std::uint16_t* m_quadrant;
    std::uint32_t* m_order;
    std::uint32_t* m_counters;
    std::int32_t m_n;
    std::int32_t& m_budget;
};

// Big-endian loads order byte strings as numbers: the first differing byte decides both ways.
inline std::uint64_t loadBE64(const std::uint8_t* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return __builtin_bswap64(value);
}

inline std::uint32_t loadBE32(const std::uint8_t* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return __builtin_bswap32(value);
}

// Index of the first differing element of two little-endian words of `width`-byte elements, or
// the word's element count when they are equal.
inline unsigned firstDifference(std::uint64_t a, std::uint64_t b, unsigned width)
{
    const std::uint64_t diff = a ^ b;
    return diff == 0 ? 8 / width : static_cast<unsigned>(std::countr_zero(diff)) / (8 * width);
}

// Compares the rotations a byte at a time in meaning, but a word at a time in fact: the first 12
// bytes, then rounds of 8 positions in which a position's byte counts before its rank, and the
// first position where either differs decides.
[[gnu::noinline]] bool MainSorter::greater(std::int32_t start1, std::int32_t start2)
{
    if (start1 == start2)
        return false;
    auto i1 = static_cast<std::uint32_t>(start1);
    auto i2 = static_cast<std::uint32_t>(start2);
    const std::uint8_t* block = m_block;
    {
        const std::uint64_t a = loadBE64(block + i1);
        const std::uint64_t b = loadBE64(block + i2);
        if (a != b)
            return a > b;
        const std::uint32_t c = loadBE32(block + i1 + 8);
        const std::uint32_t d = loadBE32(block + i2 + 8);
        if (c != d)
            return c > d;
        i1 += 12;
        i2 += 12;
    }

    const std::uint16_t* quadrant = m_quadrant;
    const auto n = static_cast<std::uint32_t>(m_n);
    std::int32_t remaining = m_n + 8;
    do {
        std::uint64_t bytes1;
        std::uint64_t bytes2;
        std::memcpy(&bytes1, block + i1, 8);
        std::memcpy(&bytes2, block + i2, 8);
        std::uint64_t ranks1[2];
        std::uint64_t ranks2[2];
        std::memcpy(ranks1, quadrant + i1, 16);
        std::memcpy(ranks2, quadrant + i2, 16);
        const unsigned byteAt = firstDifference(bytes1, bytes2, 1);
        unsigned rankAt = firstDifference(ranks1[0], ranks2[0], 2);
        if (rankAt == 4)
            rankAt += firstDifference(ranks1[1], ranks2[1], 2);
        if (byteAt < 8 || rankAt < 8) {
            if (byteAt <= rankAt)
                return block[i1 + byteAt] > block[i2 + byteAt];
            return quadrant[i1 + rankAt] > quadrant[i2 + rankAt];
        }
        i1 += 8;
        i2 += 8;
        if (i1 >= n)
            i1 -= n;
        if (i2 >= n)
            i2 -= n;
        remaining -= 8;
        --m_budget;
    } while (remaining >= 0);
    return false;
}

void MainSorter::shellSort(std::int32_t lo, std::int32_t hi, std::int32_t depth)
{
    const std::int32_t count = hi - lo + 1;
    if (count < 2)
        return;
    int step = 0;
    while (kShellIncrements[step] < count)
        ++step;
    std::uint32_t* order = m_order;
    for (--step; step >= 0; --step) {
        const std::int32_t h = kShellIncrements[step];
        std::int32_t i = lo + h;
        bool rangeDone = false;
        while (!rangeDone) {
            // Three insertions per round, then a look at the budget.
            for (int copy = 0; copy < 3; ++copy) {
                if (i > hi) {
                    rangeDone = true;
                    break;
                }
                const std::uint32_t value = order[i];
                std::int32_t j = i;
                while (greater(static_cast<std::int32_t>(order[j - h]) + depth, static_cast<std::int32_t>(value) + depth)) {
                    order[j] = order[j - h];
                    j -= h;
                    if (j <= lo + h - 1)
                        break;
                }
                order[j] = value;
                ++i;
            }
            if (!rangeDone && m_budget < 0)
                return;
        }
    }
}

inline std::uint8_t median3(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    if (a > b)
        std::swap(a, b);
    if (b > c) {
        b = c;
        if (a > b)
            b = a;
    }
    return b;
}

inline void swapRanges(std::uint32_t* order, std::int32_t a, std::int32_t b, std::int32_t count)
{
    for (std::int32_t k = 0; k < count; ++k)
        std::swap(order[a + k], order[b + k]);
}

struct SortRange {
    std::int32_t lo;
    std::int32_t hi;
    std::int32_t depth;
    std::int32_t size() const { return hi - lo; }
};

bool MainSorter::quickSort(std::int32_t loStart, std::int32_t hiStart, std::int32_t depthStart)
{
    std::array<SortRange, kStackSize> stack;
    int top = 0;
    stack[top++] = {loStart, hiStart, depthStart};
    std::uint32_t* order = m_order;
    const std::uint8_t* block = m_block;

    while (top > 0) {
        if (top >= kStackSize - 2)
            return false;
        const auto [lo, hi, depth] = stack[--top];
        if (hi - lo < kQuickSortSmall || depth > kQuickSortMaxDepth) {
            shellSort(lo, hi, depth);
            if (m_budget < 0)
                return true;
            continue;
        }
        const std::int32_t pivot = median3(block[order[lo] + depth], block[order[hi] + depth], block[order[(lo + hi) >> 1] + depth]);

        std::int32_t unLo = lo;
        std::int32_t ltLo = lo;
        std::int32_t unHi = hi;
        std::int32_t gtHi = hi;
        while (true) {
            while (unLo <= unHi) {
                const std::int32_t diff = std::int32_t(block[order[unLo] + depth]) - pivot;
                if (diff == 0) {
                    std::swap(order[unLo], order[ltLo]);
                    ++ltLo;
                    ++unLo;
                    continue;
                }
                if (diff > 0)
                    break;
                ++unLo;
            }
            while (unLo <= unHi) {
                const std::int32_t diff = std::int32_t(block[order[unHi] + depth]) - pivot;
                if (diff == 0) {
                    std::swap(order[unHi], order[gtHi]);
                    --gtHi;
                    --unHi;
                    continue;
                }
                if (diff < 0)
                    break;
                --unHi;
            }
            if (unLo > unHi)
                break;
            std::swap(order[unLo], order[unHi]);
            ++unLo;
            --unHi;
        }
        if (unHi != unLo - 1)
            return false;

        if (gtHi < ltLo) {
            // Every element equals the pivot: compare one byte deeper.
            stack[top++] = {lo, hi, depth + 1};
            continue;
        }
        std::int32_t count = std::min(ltLo - lo, unLo - ltLo);
        swapRanges(order, lo, unLo - count, count);
        std::int32_t countHigh = std::min(hi - gtHi, gtHi - unHi);
        swapRanges(order, unLo, hi - countHigh + 1, countHigh);
        const std::int32_t lessEnd = lo + unLo - ltLo - 1;
        const std::int32_t greaterStart = hi - (gtHi - unHi) + 1;

        SortRange next[3] = {{lo, lessEnd, depth}, {greaterStart, hi, depth}, {lessEnd + 1, greaterStart - 1, depth + 1}};
        if (next[0].size() < next[1].size())
            std::swap(next[0], next[1]);
        if (next[1].size() < next[2].size())
            std::swap(next[1], next[2]);
        if (next[0].size() < next[1].size())
            std::swap(next[0], next[1]);
        if (next[0].size() < next[1].size() || next[1].size() < next[2].size())
            return false;
        stack[top++] = next[0];
        stack[top++] = next[1];
        stack[top++] = next[2];
    }
    return true;
}

bool MainSorter::run()
{
    std::uint8_t* block = m_block;
    std::uint16_t* quadrant = m_quadrant;
    std::uint32_t* order = m_order;
    std::uint32_t* counters = m_counters;
    const std::int32_t n = m_n;

    std::fill(counters, counters + 65537, 0u);
    std::uint32_t key = std::uint32_t(block[0]) << 8;
    for (std::int32_t i = n - 1; i >= 0; --i) {
        quadrant[i] = 0;
        key = (key >> 8) | (std::uint32_t(block[i]) << 8);
        ++counters[key];
    }
    for (std::size_t i = 0; i < kBzip2Overshoot; ++i) {
        block[n + i] = block[i % std::size_t(n)];
        quadrant[n + i] = 0;
    }
    for (int i = 1; i <= 65536; ++i)
        counters[i] += counters[i - 1];
    key = std::uint32_t(block[0]) << 8;
    for (std::int32_t i = n - 1; i >= 0; --i) {
        key = (key >> 8) | (std::uint32_t(block[i]) << 8);
        order[--counters[key]] = static_cast<std::uint32_t>(i);
    }

    // Big buckets (first byte) from the smallest to the largest.
    std::array<std::int32_t, 256> runningOrder;
    for (int i = 0; i < 256; ++i)
        runningOrder[i] = i;
    {
        int h = 1;
        do
            h = 3 * h + 1;
        while (h <= 256);
        do {
            h /= 3;
            for (int i = h; i <= 255; ++i) {
                const std::int32_t value = runningOrder[i];
                int j = i;
                while (bigBucketSize(runningOrder[j - h]) > bigBucketSize(value)) {
                    runningOrder[j] = runningOrder[j - h];
                    j -= h;
                    if (j <= h - 1)
                        break;
                }
                runningOrder[j] = value;
            }
        } while (h != 1);
    }

    std::array<bool, 256> bigDone{};
    std::array<std::int32_t, 256> copyStart;
    std::array<std::int32_t, 256> copyEnd;
    for (int i = 0; i <= 255; ++i) {
        const std::int32_t ss = runningOrder[i];

        // Sort the small buckets (ss, j) that no earlier pass has ordered.
        for (std::int32_t j = 0; j <= 255; ++j) {
            if (j == ss)
                continue;
            const std::int32_t sb = (ss << 8) + j;
            if (!(counters[sb] & kSortedMark)) {
                const std::int32_t lo = static_cast<std::int32_t>(counters[sb] & kClearMark);
                const std::int32_t hi = static_cast<std::int32_t>(counters[sb + 1] & kClearMark) - 1;
                if (hi > lo) {
                    if (!quickSort(lo, hi, kRadixDepth))
                        return false;
                    if (m_budget < 0)
                        return true;
                }
            }
            counters[sb] |= kSortedMark;
        }
        if (bigDone[ss])
            return false;

        // With big bucket ss in order, the buckets (j, ss) follow from it by one step back.
        for (std::int32_t j = 0; j <= 255; ++j) {
            copyStart[j] = static_cast<std::int32_t>(counters[(j << 8) + ss] & kClearMark);
            copyEnd[j] = static_cast<std::int32_t>(counters[(j << 8) + ss + 1] & kClearMark) - 1;
        }
        for (std::int32_t j = static_cast<std::int32_t>(counters[ss << 8] & kClearMark); j < copyStart[ss]; ++j) {
            std::int32_t k = static_cast<std::int32_t>(order[j]) - 1;
            if (k < 0)
                k += n;
            const std::uint8_t c = block[k];
            if (!bigDone[c])
                order[copyStart[c]++] = static_cast<std::uint32_t>(k);
        }
        for (std::int32_t j = static_cast<std::int32_t>(counters[(ss + 1) << 8] & kClearMark) - 1; j > copyEnd[ss]; --j) {
            std::int32_t k = static_cast<std::int32_t>(order[j]) - 1;
            if (k < 0)
                k += n;
            const std::uint8_t c = block[k];
            if (!bigDone[c])
                order[copyEnd[c]--] = static_cast<std::uint32_t>(k);
        }
        if (!(copyStart[ss] - 1 == copyEnd[ss] || (copyStart[ss] == 0 && copyEnd[ss] == n - 1)))
            return false;
        for (std::int32_t j = 0; j <= 255; ++j)
            counters[(j << 8) + ss] |= kSortedMark;
        bigDone[ss] = true;

        // Ranks within big bucket ss break ties of later comparisons cheaply.
        if (i < 255) {
            const std::int32_t start = static_cast<std::int32_t>(counters[ss << 8] & kClearMark);
            const std::int32_t size = static_cast<std::int32_t>(counters[(ss + 1) << 8] & kClearMark) - start;
            int shift = 0;
            while ((size >> shift) > 65534)
                ++shift;
            for (std::int32_t j = size - 1; j >= 0; --j) {
                const std::uint32_t position = order[start + j];
                const auto rank = static_cast<std::uint16_t>(j >> shift);
                quadrant[position] = rank;
                if (position < kBzip2Overshoot)
                    quadrant[position + static_cast<std::uint32_t>(n)] = rank;
            }
            if (((size - 1) >> shift) > 65535)
                return false;
        }
    }
    return true;
}

// Fallback sort ------------------------------------------------------------------------------

class FallbackSorter {
public:
    FallbackSorter(const std::uint8_t* block, std::int32_t n, Bzip2SortWork& work)
        : m_block(block)
        , m_order(work.order.data())
        , m_ranks(work.ranks.data())
        , m_heads(work.headBits.data())
        , m_n(n)
    {
    }

    bool run();

private:
    void setHead(std::int32_t i) { m_heads[i >> 5] |= 1u << (i & 31); }
    void clearHead(std::int32_t i) { m_heads[i >> 5] &= ~(1u << (i & 31)); }
    bool isHead(std::int32_t i) const { return m_heads[i >> 5] & (1u << (i & 31)); }
    bool quickSort(std::int32_t lo, std::int32_t hi);
    void insertionSort(std::int32_t lo, std::int32_t hi);

    const std::uint8_t* m_block;
    std::uint32_t* m_order;
    std::uint32_t* m_ranks;
    std::uint32_t* m_heads;
    std::int32_t m_n;
};

void FallbackSorter::insertionSort(std::int32_t lo, std::int32_t hi)
{
    if (lo == hi)
        return;
    std::uint32_t* order = m_order;
    const std::uint32_t* ranks = m_ranks;
    if (hi - lo > 3) {
        for (std::int32_t i = hi - 4; i >= lo; --i) {
            const std::uint32_t value = order[i];
            const std::uint32_t rank = ranks[value];
            std::int32_t j = i + 4;
            for (; j <= hi && rank > ranks[order[j]]; j += 4)
                order[j - 4] = order[j];
            order[j - 4] = value;
        }
    }
    for (std::int32_t i = hi - 1; i >= lo; --i) {
        const std::uint32_t value = order[i];
        const std::uint32_t rank = ranks[value];
        std::int32_t j = i + 1;
        for (; j <= hi && rank > ranks[order[j]]; ++j)
            order[j - 1] = order[j];
        order[j - 1] = value;
    }
}

bool FallbackSorter::quickSort(std::int32_t loStart, std::int32_t hiStart)
{
    struct Range {
        std::int32_t lo;
        std::int32_t hi;
    };
    std::array<Range, kStackSize> stack;
    int top = 0;
    stack[top++] = {loStart, hiStart};
    std::uint32_t* order = m_order;
    const std::uint32_t* ranks = m_ranks;
    std::int32_t r = 0;

    while (top > 0) {
        if (top >= kStackSize - 1)
            return false;
        const auto [lo, hi] = stack[--top];
        if (hi - lo < 10) {
            insertionSort(lo, hi);
            continue;
        }
        r = (r * 7621 + 1) % 32768;
        const std::int32_t pick = r % 3;
        const std::uint32_t pivot = pick == 0 ? ranks[order[lo]] : pick == 1 ? ranks[order[(lo + hi) >> 1]] : ranks[order[hi]];

        std::int32_t unLo = lo;
        std::int32_t ltLo = lo;
        std::int32_t unHi = hi;
        std::int32_t gtHi = hi;
        while (true) {
            while (unLo <= unHi) {
                const std::uint32_t rank = ranks[order[unLo]];
                if (rank == pivot) {
                    std::swap(order[unLo], order[ltLo]);
                    ++ltLo;
                    ++unLo;
                    continue;
                }
                if (rank > pivot)
                    break;
                ++unLo;
            }
            while (unLo <= unHi) {
                const std::uint32_t rank = ranks[order[unHi]];
                if (rank == pivot) {
                    std::swap(order[unHi], order[gtHi]);
                    --gtHi;
                    --unHi;
                    continue;
                }
                if (rank < pivot)
                    break;
                --unHi;
            }
            if (unLo > unHi)
                break;
            std::swap(order[unLo], order[unHi]);
            ++unLo;
            --unHi;
        }
        if (unHi != unLo - 1)
            return false;
        if (gtHi < ltLo)
            continue;

        const std::int32_t count = std::min(ltLo - lo, unLo - ltLo);
        swapRanges(order, lo, unLo - count, count);
        const std::int32_t countHigh = std::min(hi - gtHi, gtHi - unHi);
        swapRanges(order, unLo, hi - countHigh + 1, countHigh);
        const std::int32_t lessEnd = lo + unLo - ltLo - 1;
        const std::int32_t greaterStart = hi - (gtHi - unHi) + 1;
        if (lessEnd - lo > hi - greaterStart) {
            stack[top++] = {lo, lessEnd};
            stack[top++] = {greaterStart, hi};
        } else {
            stack[top++] = {greaterStart, hi};
            stack[top++] = {lo, lessEnd};
        }
    }
    return true;
}

bool FallbackSorter::run()
{
    const std::int32_t n = m_n;
    std::uint32_t* order = m_order;
    std::uint32_t* ranks = m_ranks;

    std::array<std::int32_t, 257> counts{};
    for (std::int32_t i = 0; i < n; ++i)
        ++counts[m_block[i]];
    for (int i = 1; i < 257; ++i)
        counts[i] += counts[i - 1];
    for (std::int32_t i = 0; i < n; ++i)
        order[--counts[m_block[i]]] = static_cast<std::uint32_t>(i);

    const std::size_t headWords = std::size_t(n) / 32 + 4;
    std::fill(m_heads, m_heads + headWords, 0u);
    for (int i = 0; i < 256; ++i)
        setHead(counts[i]);
    // Alternating sentinels behind the end stop the bucket scans.
    for (std::int32_t i = 0; i < 32; ++i) {
        setHead(n + 2 * i);
        clearHead(n + 2 * i + 1);
    }

    std::int32_t h = 1;
    while (true) {
        std::int32_t head = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            if (isHead(i))
                head = i;
            std::int32_t k = static_cast<std::int32_t>(order[i]) - h;
            if (k < 0)
                k += n;
            ranks[k] = static_cast<std::uint32_t>(head);
        }

        std::int32_t notDone = 0;
        std::int32_t r = -1;
        while (true) {
            // The next bucket of more than one element is [l, r].
            std::int32_t k = r + 1;
            while (isHead(k) && (k & 31))
                ++k;
            if (isHead(k)) {
                while (m_heads[k >> 5] == 0xFFFFFFFFu)
                    k += 32;
                while (isHead(k))
                    ++k;
            }
            const std::int32_t l = k - 1;
            if (l >= n)
                break;
            while (!isHead(k) && (k & 31))
                ++k;
            if (!isHead(k)) {
                while (m_heads[k >> 5] == 0)
                    k += 32;
                while (!isHead(k))
                    ++k;
            }
            r = k - 1;
            if (r >= n)
                break;
            if (r > l) {
                notDone += r - l + 1;
                if (!quickSort(l, r))
                    return false;
                std::int64_t previous = -1;
                for (std::int32_t i = l; i <= r; ++i) {
                    const std::uint32_t rank = ranks[order[i]];
                    if (previous != std::int64_t(rank)) {
                        setHead(i);
                        previous = rank;
                    }
                }
            }
        }
        h *= 2;
        if (h > n || notDone == 0)
            break;
    }
    return true;
}

}  // namespace

void Bzip2SortWork::resize(std::size_t blockCapacity)
{
    order.reset(blockCapacity);
    quadrant.reset(blockCapacity + kBzip2Overshoot);
    counters.reset(65537);
    ranks.reset(blockCapacity);
    headBits.reset(blockCapacity / 32 + 4);
}

Bzip2SortResult bzip2BlockSort(std::uint8_t* block, std::int32_t n, Bzip2SortWork& work)
{
    Bzip2SortResult result;
    const auto size = static_cast<std::size_t>(n);
    if (n < 1 || work.order.size() < size || work.quadrant.size() < size + kBzip2Overshoot || work.ranks.size() < size
        || work.headBits.size() < size / 32 + 4)
        return result;
    if (n < kFallbackThreshold) {
        result.method = Bzip2SortMethod::Fallback;
        if (!FallbackSorter(block, n, work).run())
            return result;
    } else {
        std::int32_t budget = n * kBudgetPerByte;
        result.method = Bzip2SortMethod::Main;
        if (!MainSorter(block, n, work, budget).run())
            return result;
        if (budget < 0) {
            result.method = Bzip2SortMethod::MainThenFallback;
            if (!FallbackSorter(block, n, work).run())
                return result;
        }
    }
    const auto origin = std::find(work.order.begin(), work.order.begin() + n, 0u);
    if (origin == work.order.begin() + n)
        return result;
    result.originPointer = static_cast<std::uint32_t>(origin - work.order.begin());
    result.ok = true;
    return result;
}

}  // namespace codecs
