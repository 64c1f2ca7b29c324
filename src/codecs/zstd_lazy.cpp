#include "codecs/detail/unaligned.h"
#include "codecs/zstd_lazy.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace codecs::detail {
namespace {

enum SearchMethod : int { RowHash = 0, HashChain = 1, BinaryTree = 2 };

std::uint8_t* rowTags(ZstdMatchState& state, std::uint32_t row)
{
    return reinterpret_cast<std::uint8_t*>(state.tagTable.data()) + (std::size_t{row} << state.rowLog);
}

// One bit per slot of the row whose tag equals `tag`, slot 0 first.
std::uint64_t matchingTags(const std::uint8_t* tags, int rowLog, std::uint8_t tag)
{
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t pattern = 0x0101010101010101ull * tag;
    std::uint64_t bits = 0;
    const int words = 1 << (rowLog - 3);
    for (int w = 0; w < words; ++w) {
        const std::uint64_t x = loadLE64(tags + 8 * w) ^ pattern;
        // High bit of every zero byte, exactly (no borrow between bytes).
        const std::uint64_t zero = ~((((x & kLow7) + kLow7) | x) | kLow7) & kHigh;
        const std::uint64_t gathered = ((zero >> 7) * 0x0102040810204080ull) >> 56;
        bits |= gathered << (8 * w);
    }
    return bits;
}

// The row tables as plain values: held in registers, they need no reload after each byte store.
struct RowTables {
    explicit RowTables(ZstdMatchState& state)
        : tags(reinterpret_cast<std::uint8_t*>(state.tagTable.data())),
          entries(state.rowTable.data()),
          rowLog(state.rowLog),
          rowMask(state.rowMask)
    {
    }
    std::uint8_t* tags;
    std::uint32_t* entries;
    int rowLog;
    std::uint32_t rowMask;
};

void insertIntoRow(RowTables t, std::uint64_t h, std::uint32_t position)
{
    const std::size_t base = static_cast<std::size_t>(h >> 8) << t.rowLog;
    std::uint8_t* tags = t.tags + base;
    std::uint32_t head = (tags[0] - 1u) & t.rowMask;
    if (head == 0)
        head = t.rowMask;
    tags[0] = static_cast<std::uint8_t>(head);
    tags[head] = static_cast<std::uint8_t>(h);
    t.entries[base + head] = position + 1;
}

class LazyFinder {
public:
    explicit LazyFinder(const FastFinderArguments& a)
        : m_state(a.state),
          m_data(a.buffer.data),
          m_blockEnd(a.blockEnd),
          m_lowLimit(a.lowLimit),
          m_window(static_cast<std::uint32_t>(a.state.parameters().windowSize())),
          m_rowHashBits(a.state.parameters().hashLog - a.state.rowLog + 8),
          m_hashLimit(a.blockEnd > 8 ? a.blockEnd - 8 + 1 : 0)
    {
    }

    template <int Method>
    std::size_t search(std::uint32_t p)
    {
        if constexpr (Method == RowHash)
            return searchRow(p);
        else if constexpr (Method == HashChain)
            return searchChain(p);
        else
            return searchBinaryTree(m_state, m_data, p, m_blockEnd, m_lowLimit);
    }

    std::uint32_t lowest(std::uint32_t p) const { return p > m_lowLimit + m_window ? p - m_window : m_lowLimit; }

private:
    // Row hashes are computed 8 positions ahead of their use, and their rows fetched into the
    // cache meanwhile: the row tables are far too large to stay cached.
    std::uint64_t rowHash(std::uint32_t x)
    {
        if (x < m_cacheStart || x + 16 < m_cacheNext || x > m_cacheNext + 16)
            m_cacheStart = m_cacheNext = x;
        const std::uint32_t want = std::min(x + 9, m_hashLimit);
        for (; m_cacheNext < want; ++m_cacheNext) {
            const std::uint64_t h = m_state.hash(m_data + m_cacheNext, m_rowHashBits);
            m_hashCache[m_cacheNext & 15] = h;
            const auto row = static_cast<std::uint32_t>(h >> 8);
            __builtin_prefetch(rowTags(m_state, row));
            __builtin_prefetch(m_state.rowTable.data() + (std::size_t{row} << m_state.rowLog));
        }
        if (x >= m_cacheNext)
            return m_state.hash(m_data + x, m_rowHashBits);
        return m_hashCache[x & 15];
    }

    std::size_t searchRow(std::uint32_t p);
    std::size_t searchChain(std::uint32_t p);

    ZstdMatchState& m_state;
    const std::uint8_t* m_data;
    std::uint32_t m_blockEnd;
    std::uint32_t m_lowLimit;
    std::uint32_t m_window;
    int m_rowHashBits;
    std::uint32_t m_hashLimit;  // first position whose hash would read past the block
    std::uint32_t m_cacheStart = 0;  // cached: [max(start, next - 16), next)
    std::uint32_t m_cacheNext = 0;
    std::array<std::uint64_t, 16> m_hashCache{};
};

std::size_t LazyFinder::searchRow(std::uint32_t p)
{
    ZstdMatchState& s = m_state;
    const RowTables rows(s);
    if (s.lazySkipping) {
        s.nextToUpdate = std::max(s.nextToUpdate, p);
    } else if (s.nextToUpdate < p) {
        std::uint32_t x = s.nextToUpdate;
        if (p - x > 384) {
            for (const std::uint32_t bound = x + 96; x < bound; ++x)
                insertIntoRow(rows, rowHash(x), x);
            x = p - 32;
        }
        for (; x < p; ++x)
            insertIntoRow(rows, rowHash(x), x);
    }

    const std::uint64_t h = rowHash(p);
    const auto tag = static_cast<std::uint8_t>(h);
    const auto row = static_cast<std::uint32_t>(h >> 8);
    const std::uint8_t* tags = rows.tags + (std::size_t{row} << rows.rowLog);
    const std::uint32_t* entries = rows.entries + (std::size_t{row} << rows.rowLog);
    const int entryCount = 1 << rows.rowLog;
    const unsigned head = tags[0];
    std::uint64_t bits = matchingTags(tags, rows.rowLog, tag) & ~std::uint64_t{1};
    if (head != 0) {
        const std::uint64_t rowBits = entryCount == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << entryCount) - 1;
        bits = ((bits >> head) | (bits << (entryCount - head))) & rowBits;
    }

    const std::uint32_t low = lowest(p);
    // Candidates first, with their bytes requested, then the comparisons.
    std::array<std::uint32_t, 64> candidates;
    std::size_t count = 0;
    for (std::uint32_t budget = s.searchBudget; bits != 0 && budget > 0; --budget, bits &= bits - 1) {
        const unsigned slot = (static_cast<unsigned>(std::countr_zero(bits)) + head) & rows.rowMask;
        const std::uint32_t stored = entries[slot];
        if (stored == 0 || stored - 1 < low)
            break;
        candidates[count++] = stored - 1;
        __builtin_prefetch(m_data + stored - 1);
    }
    std::size_t best = 3;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t candidate = candidates[i];
        if (loadLE32(m_data + candidate + best - 3) != loadLE32(m_data + p + best - 3))
            continue;
        const std::size_t length = countMatch(m_data, p, candidate, m_blockEnd);
        if (length > best) {
            best = length;
            s.lastOffset = p - candidate;
            if (p + length == m_blockEnd)
                break;
        }
    }
    if (p >= s.nextToUpdate)
        insertIntoRow(rows, h, p);
    s.nextToUpdate = std::max(s.nextToUpdate, p + 1);
    return best;
}

std::size_t LazyFinder::searchChain(std::uint32_t p)
{
    ZstdMatchState& s = m_state;
    const int hashLog = s.parameters().hashLog;
    const std::uint32_t chainMask = static_cast<std::uint32_t>(s.chainTable.size() - 1);
    for (std::uint32_t x = s.nextToUpdate; x < p; ++x) {
        std::uint32_t& head = s.hashTable[s.hash(m_data + x, hashLog)];
        s.chainTable[x & chainMask] = head;
        head = x + 1;
        if (s.lazySkipping)
            break;
    }
    s.nextToUpdate = std::max(s.nextToUpdate, p);

    const std::uint32_t low = lowest(p);
    const std::uint32_t chainSize = chainMask + 1;
    const std::uint32_t minChain = p > chainSize ? p - chainSize : 0;
    std::uint32_t stored = s.hashTable[s.hash(m_data + p, hashLog)];
    std::size_t best = 3;
    for (std::uint32_t budget = 1u << s.parameters().searchLog; budget > 0 && stored != 0; --budget) {
        const std::uint32_t candidate = stored - 1;
        if (candidate < low || candidate >= p)
            break;
        if (loadLE32(m_data + candidate + best - 3) == loadLE32(m_data + p + best - 3)) {
            const std::size_t length = countMatch(m_data, p, candidate, m_blockEnd);
            if (length > best) {
                best = length;
                s.lastOffset = p - candidate;
                if (p + length == m_blockEnd)
                    break;
            }
        }
        if (candidate <= minChain)
            break;
        stored = s.chainTable[candidate & chainMask];
    }
    return best;
}

// The block parse shared by every depth and search. Positions are window-buffer indexes.
template <int Method>
void parseBlock(const FastFinderArguments& a)
{
    ZstdMatchState& s = a.state;
    const std::uint8_t* data = a.buffer.data;
    const ZstdParameters& parameters = s.parameters();
    const int depth = parameters.depth;
    const std::uint32_t window = static_cast<std::uint32_t>(parameters.windowSize());
    const std::uint32_t blockEnd = a.blockEnd;
    const std::uint32_t margin = Method == RowHash ? 16 : 8;
    const std::uint32_t inputLimit = blockEnd > a.blockStart + margin ? blockEnd - margin : a.blockStart;
    const std::uint32_t prefixStart = s.prefixStart;
    const std::uint32_t lowLimit = a.lowLimit;
    const bool split = s.splitWindow;
    LazyFinder finder(a);

    std::uint32_t p = a.blockStart;
    std::uint32_t anchor = p;
    if (p == std::max(lowLimit, prefixStart))
        ++p;
    std::uint32_t rep1 = a.repeatOffsets[0];
    std::uint32_t rep2 = a.repeatOffsets[1];
    std::uint32_t savedRep1 = 0;
    std::uint32_t savedRep2 = 0;
    if (!split) {
        const std::uint32_t maxRep = std::min(p, window);
        if (rep1 > maxRep) {
            savedRep1 = rep1;
            rep1 = 0;
        }
        if (rep2 > maxRep) {
            savedRep2 = rep2;
            rep2 = 0;
        }
    }

    // A repeat offset is usable at q when its source lies in the window and not in the three
    // bytes before the segment start, and four bytes match. Returns the match length or 0.
    auto repeatLength = [&](std::uint32_t q, std::uint32_t rep) -> std::size_t {
        if (rep == 0 || rep > q)
            return 0;
        const std::uint32_t source = q - rep;
        const std::uint32_t low = split && q > lowLimit + window ? q - window : lowLimit;
        if (source < low || (source < prefixStart && source + 3 >= prefixStart))
            return 0;
        if (loadLE32(data + q) != loadLE32(data + source))
            return 0;
        return 4 + countMatch(data, q + 4, source + 4, blockEnd);
    };

    while (p < inputLimit) {
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t start = p + 1;
        const std::size_t repeat = repeatLength(p + 1, rep1);
        if (repeat > 0) {
            length = repeat;
            code = 1;
        }
        if (depth > 0 || repeat == 0) {
            const std::size_t found = finder.search<Method>(p);
            if (found > length) {
                length = found;
                code = s.lastOffset + 3;
                start = p;
            }
            if (length < 4) {
                const std::uint32_t step = ((p - anchor) >> 8) + 1;
                if ((split ? step - 1 : step) > 8)
                    s.lazySkipping = true;
                p += step;
                continue;
            }
            std::uint32_t q = p;
            while (depth > 0 && q < inputLimit) {
                ++q;
                const std::size_t r1 = repeatLength(q, rep1);
                if (r1 > 0 && lookAheadRepeatWins(1, r1, length, code)) {
                    length = r1;
                    code = 1;
                    start = q;
                }
                const std::size_t m1 = finder.search<Method>(q);
                if (lookAheadSearchWins(1, m1, s.lastOffset + 3, length, code)) {
                    length = m1;
                    code = s.lastOffset + 3;
                    start = q;
                    continue;
                }
                if (depth == 2 && q < inputLimit) {
                    ++q;
                    const std::size_t r2 = repeatLength(q, rep1);
                    if (r2 > 0 && lookAheadRepeatWins(2, r2, length, code)) {
                        length = r2;
                        code = 1;
                        start = q;
                    }
                    const std::size_t m2 = finder.search<Method>(q);
                    if (lookAheadSearchWins(2, m2, s.lastOffset + 3, length, code)) {
                        length = m2;
                        code = s.lastOffset + 3;
                        start = q;
                        continue;
                    }
                }
                break;
            }
        }

        if (code > 3) {
            const std::uint32_t offset = code - 3;
            std::uint32_t source = start - offset;
            const std::uint32_t limit = (source < prefixStart || prefixStart < lowLimit) ? lowLimit : prefixStart;
            while (start > anchor && source > limit && data[start - 1] == data[source - 1]) {
                --start;
                --source;
                ++length;
            }
            rep2 = rep1;
            rep1 = offset;
        }
        s.lazySkipping = false;
        storeSequence(a.store, a.buffer, anchor, start - anchor, code, static_cast<std::uint32_t>(length - 3));
        p = start + static_cast<std::uint32_t>(length);
        anchor = p;
        while (p <= inputLimit) {
            const std::size_t again = repeatLength(p, rep2);
            if (again == 0)
                break;
            std::swap(rep1, rep2);
            storeSequence(a.store, a.buffer, anchor, 0, 1, static_cast<std::uint32_t>(again - 3));
            p += static_cast<std::uint32_t>(again);
            anchor = p;
        }
    }

    storeLastLiterals(a.store, a.buffer, anchor, blockEnd);
    if (!split) {
        const std::uint32_t first = rep1 != 0 ? rep1 : savedRep1;
        const std::uint32_t second = rep2 != 0 ? rep2 : (savedRep1 != 0 && rep1 != 0 ? savedRep1 : savedRep2);
        rep1 = first;
        rep2 = second;
    }
    a.repeatOffsets[0] = rep1;
    a.repeatOffsets[1] = rep2;
}

}  // namespace

void insertRowPosition(ZstdMatchState& state, const std::uint8_t* buffer, std::uint32_t position)
{
    insertIntoRow(RowTables(state), state.hash(buffer + position, state.parameters().hashLog - state.rowLog + 8),
                  position);
}

std::size_t searchBinaryTree(ZstdMatchState& state, const std::uint8_t* buffer, std::uint32_t position,
                             std::uint32_t blockEnd, std::uint32_t lowLimit)
{
    ZstdMatchState& s = state;
    if (position < s.nextToUpdate)
        return 0;
    const int hashLog = s.parameters().hashLog;
    const std::uint32_t treeMask = s.treeMask;
    const std::uint32_t window = static_cast<std::uint32_t>(s.parameters().windowSize());
    std::uint32_t* tree = s.chainTable.data();
    auto node = [&](std::uint32_t value) { return tree + 2 * std::size_t{value & treeMask}; };
    // Values are position + 2; 1 marks a queued node.
    auto windowLowFor = [&](std::uint32_t value) {
        const std::uint32_t low = value > lowLimit + 2 + window ? value - window : lowLimit + 2;
        return low - 1;  // candidates must lie above this value
    };
    auto treeLowFor = [&](std::uint32_t value) { return value > treeMask ? value - treeMask : 0u; };

    for (std::uint32_t x = s.nextToUpdate; x < position; ++x) {
        std::uint32_t& head = s.hashTable[s.hash(buffer + x, hashLog)];
        std::uint32_t* n = node(x + 2);
        n[0] = head;
        n[1] = 1;
        head = x + 2;
    }
    s.nextToUpdate = position;

    const std::uint32_t current = position + 2;
    const std::uint32_t windowLow = windowLowFor(current);
    const std::uint32_t treeLow = treeLowFor(current);
    const std::uint32_t unsortLimit = std::max(treeLow, windowLow);
    std::uint32_t& bucket = s.hashTable[s.hash(buffer + position, hashLog)];

    // Collect the queued nodes of the bucket, newest first, linking them backwards.
    std::uint32_t budget = s.searchBudget;
    std::uint32_t candidate = bucket;
    std::uint32_t previous = 0;
    while (candidate > unsortLimit && node(candidate)[1] == 1 && budget > 1) {
        std::uint32_t* n = node(candidate);
        n[1] = previous;
        previous = candidate;
        candidate = n[0];
        --budget;
    }
    if (candidate > unsortLimit && node(candidate)[1] == 1) {
        node(candidate)[0] = 0;
        node(candidate)[1] = 0;
    }

    // Sort them into the tree, oldest first.
    for (std::uint32_t queued = previous; queued != 0; ++budget) {
        std::uint32_t* own = node(queued);
        const std::uint32_t next = own[1];
        const std::uint32_t at = queued - 2;
        // Nothing at or below the search's own limit is followed: such nodes may still be queued.
        const std::uint32_t low = std::max(windowLowFor(queued), unsortLimit);
        const std::uint32_t treeLowOfNode = treeLowFor(queued);
        std::uint32_t* smaller = own;
        std::uint32_t* larger = own + 1;
        std::uint32_t dummy = 0;
        std::uint32_t match = own[0];
        std::size_t commonSmaller = 0;
        std::size_t commonLarger = 0;
        for (std::uint32_t compares = budget; compares > 0 && match > low; --compares) {
            std::uint32_t* n = node(match);
            std::size_t length = std::min(commonSmaller, commonLarger);
            const std::uint32_t from = match - 2;
            length += countMatch(buffer, at + length, from + length, blockEnd);
            if (at + length == blockEnd)
                break;
            if (buffer[from + length] < buffer[at + length]) {
                *smaller = match;
                commonSmaller = length;
                if (match <= treeLowOfNode) {
                    smaller = &dummy;
                    break;
                }
                smaller = n + 1;
                match = n[1];
            } else {
                *larger = match;
                commonLarger = length;
                if (match <= treeLowOfNode) {
                    larger = &dummy;
                    break;
                }
                larger = n;
                match = n[0];
            }
        }
        *smaller = 0;
        *larger = 0;
        queued = next;
    }

    // Search and insert the position itself.
    std::uint32_t* own = node(current);
    std::uint32_t* smaller = own;
    std::uint32_t* larger = own + 1;
    std::uint32_t dummy = 0;
    std::size_t commonSmaller = 0;
    std::size_t commonLarger = 0;
    std::uint32_t matchEnd = position + 9;
    std::size_t best = 0;
    std::uint32_t bestCode = 999999999;
    std::uint32_t match = bucket;
    bucket = current;
    for (std::uint32_t compares = s.searchBudget; compares > 0 && match > windowLow; --compares) {
        std::uint32_t* n = node(match);
        std::size_t length = std::min(commonSmaller, commonLarger);
        const std::uint32_t from = match - 2;
        length += countMatch(buffer, position + length, from + length, blockEnd);
        if (length > best) {
            if (length > matchEnd - from)
                matchEnd = from + static_cast<std::uint32_t>(length);
            const std::uint32_t offset = position - from;
            if (4 * static_cast<long>(length - best) > highestBit(offset + 1) - highestBit(bestCode)) {
                best = length;
                bestCode = offset + 3;
            }
            if (position + length == blockEnd)
                break;
        }
        if (buffer[from + length] < buffer[position + length]) {
            *smaller = match;
            commonSmaller = length;
            if (match <= treeLow) {
                smaller = &dummy;
                break;
            }
            smaller = n + 1;
            match = n[1];
        } else {
            *larger = match;
            commonLarger = length;
            if (match <= treeLow) {
                larger = &dummy;
                break;
            }
            larger = n;
            match = n[0];
        }
    }
    *smaller = 0;
    *larger = 0;
    s.nextToUpdate = matchEnd - 8;
    if (best > 0)
        s.lastOffset = bestCode - 3;
    return best;
}

void compressBlockLazy(const FastFinderArguments& a)
{
    switch (a.state.searchMethod) {
    case RowHash: parseBlock<RowHash>(a); break;
    case HashChain: parseBlock<HashChain>(a); break;
    default: parseBlock<BinaryTree>(a); break;
    }
}

}  // namespace codecs::detail
