#include "codecs/detail/unaligned.h"
#include "codecs/zstd_optimal.h"

#include "codecs/zstd_long_distance.h"
#include "codecs/zstd_optimal_state.h"
#include <algorithm>
#include <cstring>
#include <memory>

namespace codecs::detail {
namespace {

constexpr std::int32_t kImpossible = ZstdOptimalStatistics::kImpossiblePrice;

// One block's parse. Positions are window-buffer indexes; table values are position + 2 (tree)
// or position + 1 (3-byte table).
class OptimalParser {
public:
    OptimalParser(const FastFinderArguments& a, ZstdOptimalState& o)
        : m_a(a),
          m_state(a.state),
          m_o(o),
          m_statistics(o.statistics),
          m_data(a.buffer.data),
          m_blockEnd(a.blockEnd),
          m_lowLimit(a.lowLimit),
          m_window(static_cast<std::uint32_t>(a.state.parameters().windowSize())),
          m_width(static_cast<std::uint32_t>(a.state.optimalMatchWidth)),
          m_sufficient(static_cast<std::uint32_t>(std::min(a.state.parameters().targetLength, 4095))),
          m_budget(1u << a.state.parameters().searchLog)
    {
    }

    void parse(ZstdSequenceStore& store, ZstdRepeatOffsets& repeatOffsets);

private:
    std::uint32_t windowLow(std::uint32_t x) const { return x > m_lowLimit + m_window ? x - m_window : m_lowLimit; }
    std::size_t collectMatches(std::uint32_t x, const ZstdRepeatOffsets& reps, bool noLiterals);
    std::size_t searchTree(std::uint32_t x, std::size_t count, std::uint32_t best);
    std::uint32_t insertTree(std::uint32_t y, std::uint32_t target);
    std::size_t addLongMatch(std::uint32_t x, std::size_t count);
    void attachCursor(std::uint32_t blockStart);
    void skipCursor(std::uint32_t bytes);
    void readLongMatch(std::uint32_t position);

    const FastFinderArguments& m_a;
    ZstdMatchState& m_state;
    ZstdOptimalState& m_o;
    ZstdOptimalStatistics& m_statistics;
    const std::uint8_t* m_data;
    std::uint32_t m_blockEnd;
    std::uint32_t m_lowLimit;
    std::uint32_t m_window;
    std::uint32_t m_width;
    std::uint32_t m_sufficient;
    std::uint32_t m_budget;
    std::uint32_t m_blockStart = 0;
};

std::uint32_t OptimalParser::insertTree(std::uint32_t y, std::uint32_t target)
{
    ZstdMatchState& s = m_state;
    const std::uint32_t treeMask = s.treeMask;
    std::uint32_t* tree = s.chainTable.data();
    std::uint32_t& head = s.hashTable[s.hash(m_data + y, s.parameters().hashLog)];
    const std::uint32_t current = y + 2;
    const std::uint32_t low = windowLow(target) + 2;
    const std::uint32_t closeLimit = std::max(m_lowLimit + 2, current > treeMask ? current - treeMask : 0u);
    std::uint32_t* smaller = tree + 2 * std::size_t{current & treeMask};
    std::uint32_t* larger = smaller + 1;
    std::uint32_t dummy = 0;
    std::uint32_t match = head;
    head = current;
    std::size_t commonSmaller = 0;
    std::size_t commonLarger = 0;
    std::size_t longest = 8;
    std::uint32_t matchEnd = y + 9;
    for (std::uint32_t compares = m_budget; compares > 0 && match >= low; --compares) {
        std::uint32_t* n = tree + 2 * std::size_t{match & treeMask};
        const std::uint32_t from = match - 2;
        std::size_t length = std::min(commonSmaller, commonLarger);
        length += countMatch(m_data, y + length, from + length, m_blockEnd);
        if (length > longest) {
            longest = length;
            if (length > matchEnd - from)
                matchEnd = from + static_cast<std::uint32_t>(length);
        }
        if (y + length == m_blockEnd)
            break;
        if (m_data[from + length] < m_data[y + length]) {
            *smaller = match;
            commonSmaller = length;
            if (match <= closeLimit) {
                smaller = &dummy;
                break;
            }
            smaller = n + 1;
            match = n[1];
        } else {
            *larger = match;
            commonLarger = length;
            if (match <= closeLimit) {
                larger = &dummy;
                break;
            }
            larger = n;
            match = n[0];
        }
    }
    *smaller = 0;
    *larger = 0;
    std::uint32_t advance = matchEnd - (y + 8);
    if (longest > 384)
        advance = std::max<std::uint32_t>(advance, std::min<std::uint32_t>(192, static_cast<std::uint32_t>(longest - 384)));
    return advance;
}

std::size_t OptimalParser::searchTree(std::uint32_t x, std::size_t count, std::uint32_t best)
{
    ZstdMatchState& s = m_state;
    const std::uint32_t treeMask = s.treeMask;
    std::uint32_t* tree = s.chainTable.data();
    std::uint32_t& head = s.hashTable[s.hash(m_data + x, s.parameters().hashLog)];
    const std::uint32_t current = x + 2;
    const std::uint32_t low = windowLow(x) + 2;
    const std::uint32_t closeLimit = std::max(m_lowLimit + 2, current > treeMask ? current - treeMask : 0u);
    std::uint32_t* smaller = tree + 2 * std::size_t{current & treeMask};
    std::uint32_t* larger = smaller + 1;
    std::uint32_t dummy = 0;
    std::uint32_t match = head;
    head = current;
    std::size_t commonSmaller = 0;
    std::size_t commonLarger = 0;
    std::uint32_t matchEnd = x + 9;
    for (std::uint32_t compares = m_budget; compares > 0 && match >= low; --compares) {
        std::uint32_t* n = tree + 2 * std::size_t{match & treeMask};
        const std::uint32_t from = match - 2;
        std::size_t length = std::min(commonSmaller, commonLarger);
        length += countMatch(m_data, x + length, from + length, m_blockEnd);
        if (length > best) {
            if (length > matchEnd - from)
                matchEnd = from + static_cast<std::uint32_t>(length);
            best = static_cast<std::uint32_t>(length);
            m_o.matches[count++] = {x - from + 3, best};
            if (length > ZstdOptimalState::kMaxMatches || x + length == m_blockEnd)
                break;
        }
        if (m_data[from + length] < m_data[x + length]) {
            *smaller = match;
            commonSmaller = length;
            if (match <= closeLimit) {
                smaller = &dummy;
                break;
            }
            smaller = n + 1;
            match = n[1];
        } else {
            *larger = match;
            commonLarger = length;
            if (match <= closeLimit) {
                larger = &dummy;
                break;
            }
            larger = n;
            match = n[0];
        }
    }
    *smaller = 0;
    *larger = 0;
    s.nextToUpdate = std::max(x + 1, matchEnd - 8);
    return count;
}

std::size_t OptimalParser::collectMatches(std::uint32_t x, const ZstdRepeatOffsets& reps, bool noLiterals)
{
    ZstdMatchState& s = m_state;
    if (x < s.nextToUpdate)
        return 0;
    // The parse moves on mostly a byte at a time, and the heads it will read a few bytes on lie
    // anywhere in tables far larger than the cache: fetch them early.
    // Two steps: the heads 16 bytes on, and the tree nodes and bytes of the heads 8 bytes on,
    // fetched 8 bytes ago.
    constexpr std::uint32_t kAhead = 8;
    if (x + 2 * kAhead + 8 <= m_a.buffer.size) {
        const int hashLog = s.parameters().hashLog;
        __builtin_prefetch(&s.hashTable[s.hash(m_data + x + 2 * kAhead, hashLog)]);
        const std::uint32_t head = s.hashTable[s.hash(m_data + x + kAhead, hashLog)];
        if (head >= 2) {
            __builtin_prefetch(s.chainTable.data() + 2 * std::size_t{head & s.treeMask});
            __builtin_prefetch(m_data + head - 2);
        }
        if (s.hash3Log > 0)
            __builtin_prefetch(&s.hash3Table[(loadLE32(m_data + x + kAhead) * 0x35A7BD00u) >> (32 - s.hash3Log)]);
    }
    for (std::uint32_t y = std::max(s.nextToUpdate, m_lowLimit); y < x;)
        y += insertTree(y, x);
    s.nextToUpdate = x;

    const std::uint32_t low = windowLow(x);
    const std::uint32_t prefixStart = s.prefixStart;
    std::uint32_t best = m_width - 1;
    std::size_t count = 0;
    const std::uint32_t first = noLiterals ? 1 : 0;
    for (std::uint32_t k = first; k < first + 3; ++k) {
        const std::uint32_t offset = k == 3 ? reps[0] - 1 : reps[k];
        if (offset == 0 || offset > x)
            continue;
        const std::uint32_t source = x - offset;
        if (source < low || (source < prefixStart && source + 3 >= prefixStart))
            continue;
        const bool head = m_width == 3 ? std::memcmp(m_data + x, m_data + source, 3) == 0
                                       : loadLE32(m_data + x) == loadLE32(m_data + source);
        if (!head)
            continue;
        const std::uint32_t length =
            m_width + static_cast<std::uint32_t>(countMatch(m_data, x + m_width, source + m_width, m_blockEnd));
        if (length > best) {
            best = length;
            m_o.matches[count++] = {k - first + 1, length};
            if (length > m_sufficient || x + length == m_blockEnd)
                return count;
        }
    }

    if (m_width == 3 && best < 3) {
        const int shift = 32 - s.hash3Log;
        auto hash3 = [&](std::uint32_t y) { return (loadLE32(m_data + y) * 0x35A7BD00u) >> shift; };
        for (std::uint32_t y = s.nextToUpdate3; y < x; ++y)
            s.hash3Table[hash3(y)] = y + 1;
        s.nextToUpdate3 = x;
        const std::uint32_t stored = s.hash3Table[hash3(x)];
        if (stored != 0) {
            const std::uint32_t candidate = stored - 1;
            if (candidate >= low && candidate < x && x - candidate < (1u << 18)) {
                const auto length = static_cast<std::uint32_t>(countMatch(m_data, x, candidate, m_blockEnd));
                if (length >= 3) {
                    best = length;
                    m_o.matches[count++] = {x - candidate + 3, length};
                    if (length > m_sufficient || x + length == m_blockEnd) {
                        s.nextToUpdate = x + 1;
                        return count;
                    }
                }
            }
        }
    }
    return searchTree(x, count, best);
}

void OptimalParser::attachCursor(std::uint32_t blockStart)
{
    ZstdLongMatchCursor& c = m_o.cursor;
    c = ZstdLongMatchCursor{};
    c.store = m_state.longDistanceSequences;
    if (c.store == nullptr || c.store->count == 0) {
        c.store = nullptr;
        return;
    }
    readLongMatch(blockStart);
}

void OptimalParser::skipCursor(std::uint32_t bytes)
{
    ZstdLongMatchCursor& c = m_o.cursor;
    std::uint64_t consumed = std::uint64_t{c.consumed} + bytes;
    while (c.sequence < c.store->count) {
        const ZstdRawSequence& r = c.store->sequences[c.sequence];
        const std::uint64_t whole = std::uint64_t{r.literalLength} + r.matchLength;
        if (consumed < whole)
            break;
        consumed -= whole;
        ++c.sequence;
    }
    c.consumed = c.sequence < c.store->count ? static_cast<std::uint32_t>(consumed) : 0;
}

// Reads the long match that the cursor stands in front of; `position` is where the parser is.
void OptimalParser::readLongMatch(std::uint32_t position)
{
    ZstdLongMatchCursor& c = m_o.cursor;
    c.start = c.end = ZstdLongMatchCursor::kNone;
    if (c.sequence >= c.store->count)
        return;
    const ZstdRawSequence& r = c.store->sequences[c.sequence];
    const std::uint32_t literalsLeft = c.consumed >= r.literalLength ? 0 : r.literalLength - c.consumed;
    std::uint32_t matchLeft = r.matchLength;
    if (literalsLeft == 0)
        matchLeft -= std::min(matchLeft, c.consumed - r.literalLength);
    const std::uint32_t left = m_blockEnd - position;
    if (literalsLeft >= left) {
        skipCursor(left);
        return;
    }
    const std::uint32_t start = position - m_blockStart + literalsLeft;
    std::uint32_t end = start + matchLeft;
    const std::uint32_t blockSize = m_blockEnd - m_blockStart;
    c.offset = r.offset;
    c.start = start;
    if (end > blockSize) {
        end = blockSize;
        c.end = end;
        skipCursor(left);
    } else {
        c.end = end;
        skipCursor(literalsLeft + matchLeft);
    }
}

std::size_t OptimalParser::addLongMatch(std::uint32_t x, std::size_t count)
{
    ZstdLongMatchCursor& c = m_o.cursor;
    if (c.store == nullptr)
        return count;
    const std::uint32_t q = x - m_blockStart;
    if (c.end != ZstdLongMatchCursor::kNone && q >= c.end) {
        const std::uint32_t overshoot = q - c.end;
        skipCursor(overshoot);
        readLongMatch(x);
    }
    if (c.start == ZstdLongMatchCursor::kNone || q < c.start || q >= c.end || c.end - q < m_width)
        return count;
    const std::uint32_t length = c.end - q;
    if (count == 0 || (length > m_o.matches[count - 1].length && count < ZstdOptimalState::kMaxMatches))
        m_o.matches[count++] = {c.offset + 3, length};
    return count;
}

void OptimalParser::parse(ZstdSequenceStore& store, ZstdRepeatOffsets& repeatOffsets)
{
    ZstdMatchState& s = m_state;
    ZstdOptimalStatistics& st = m_statistics;
    auto& nodes = m_o.nodes;
    auto& matches = m_o.matches;
    const std::uint32_t blockStart = m_a.blockStart;
    m_blockStart = blockStart;
    st.priceLevel = std::min(s.parameters().depth, 2);
    st.rescaleStatistics(m_data + blockStart, m_blockEnd - blockStart);
    attachCursor(blockStart);
    s.nextToUpdate = std::max(s.nextToUpdate, m_lowLimit);
    s.nextToUpdate3 = s.nextToUpdate;

    const std::uint32_t inputLimit = m_blockEnd > blockStart + 8 ? m_blockEnd - 8 : blockStart;
    std::uint32_t p = blockStart;
    std::uint32_t anchor = p;
    if (p == std::max(m_lowLimit, s.prefixStart))
        ++p;
    ZstdRepeatOffsets reps = repeatOffsets;

    while (p < inputLimit) {
        std::size_t count = collectMatches(p, reps, p == anchor);
        count = addLongMatch(p, count);
        if (count == 0) {
            ++p;
            continue;
        }
        const std::uint32_t pending = p - anchor;
        nodes[0] = {st.literalLengthPrice(pending), 0, 0, pending, reps};

        ZstdOptimalState::Node lastStretch{};
        std::uint32_t last = 0;
        std::uint32_t stretchStart = 0;
        const ZstdOptimalState::Match longest = matches[count - 1];
        if (longest.length > m_sufficient) {
            lastStretch = {0, longest.offsetCode, longest.length, 0, {}};
            last = longest.length;
        } else {
            for (std::uint32_t i = 1; i < m_width; ++i)
                nodes[i] = {kImpossible, 0, 0, pending + i, reps};
            const std::int32_t base = nodes[0].price + st.literalLengthPrice(0);
            std::uint32_t length = m_width;
            for (std::size_t m = 0; m < count; ++m) {
                for (; length <= matches[m].length; ++length)
                    nodes[length] = {base + st.matchPrice(matches[m].offsetCode, length), matches[m].offsetCode,
                                     length, 0, {}};
            }
            last = longest.length;
            nodes[last + 1].price = kImpossible;

            bool jumped = false;
            for (std::uint32_t cur = 1; cur <= last; ++cur) {
                const std::uint32_t position = p + cur;
                const ZstdOptimalState::Node& previous = nodes[cur - 1];
                const std::uint32_t literals = previous.literalLength;
                const std::int32_t literalPath = previous.price + st.literalPrice(m_data[position - 1]) +
                                                 st.literalLengthPrice(literals + 1) - st.literalLengthPrice(literals);
                if (literalPath <= nodes[cur].price) {
                    const ZstdOptimalState::Node old = nodes[cur];
                    nodes[cur] = previous;
                    nodes[cur].literalLength = literals + 1;
                    nodes[cur].price = literalPath;
                    if (old.literalLength == 0 && old.matchLength > 0 && st.priceLevel > 0 &&
                        st.literalLengthPrice(1) < st.literalLengthPrice(0) && position < m_blockEnd) {
                        const std::int32_t withLiteral = old.price + st.literalPrice(m_data[position]) +
                                                         st.literalLengthPrice(1) - st.literalLengthPrice(0);
                        const std::int32_t continued = literalPath + st.literalPrice(m_data[position]) +
                                                       st.literalLengthPrice(literals + 2) -
                                                       st.literalLengthPrice(literals + 1);
                        if (withLiteral < continued && withLiteral < nodes[cur + 1].price) {
                            const ZstdOptimalState::Node& from = nodes[cur - old.matchLength];
                            nodes[cur + 1] = old;
                            nodes[cur + 1].literalLength = 1;
                            nodes[cur + 1].price = withLiteral;
                            nodes[cur + 1].repeatOffsets =
                                repeatOffsetsAfter(from.repeatOffsets, old.offsetCode, from.literalLength == 0);
                            if (last < cur + 1) {
                                last = cur + 1;
                                nodes[last + 1].price = kImpossible;
                            }
                        }
                    }
                }
                ZstdOptimalState::Node& node = nodes[cur];
                if (node.literalLength == 0) {
                    const ZstdOptimalState::Node& from = nodes[cur - node.matchLength];
                    node.repeatOffsets = repeatOffsetsAfter(from.repeatOffsets, node.offsetCode, from.literalLength == 0);
                }
                if (cur == last)
                    break;
                if (position > inputLimit)
                    continue;
                if (st.priceLevel == 0 && nodes[cur + 1].price <= node.price + 128)
                    continue;

                std::size_t found = collectMatches(position, node.repeatOffsets, node.literalLength == 0);
                found = addLongMatch(position, found);
                if (found == 0)
                    continue;
                const ZstdOptimalState::Match best = matches[found - 1];
                if (best.length > m_sufficient || cur + best.length > ZstdOptimalState::kMaxStretch ||
                    position + best.length == m_blockEnd) {
                    lastStretch = {0, best.offsetCode, best.length, 0, {}};
                    last = cur + best.length;
                    jumped = true;
                    break;
                }
                const std::int32_t base = nodes[cur].price + st.literalLengthPrice(0);
                std::uint32_t previousLength = m_width - 1;
                for (std::size_t m = 0; m < found; ++m) {
                    const std::uint32_t code = matches[m].offsetCode;
                    for (std::uint32_t length = matches[m].length; length > previousLength; --length) {
                        const std::int32_t price = base + st.matchPrice(code, length);
                        const std::uint32_t at = cur + length;
                        if (at > last || price < nodes[at].price) {
                            for (; last < at; ++last)
                                nodes[last + 1] = {kImpossible, 0, 0, 1, {}};
                            nodes[at] = {price, code, length, 0, {}};
                        } else if (st.priceLevel == 0) {
                            break;
                        }
                    }
                    previousLength = matches[m].length;
                }
                nodes[last + 1].price = kImpossible;
            }
            if (!jumped)
                lastStretch = nodes[last];
        }

        // Backtrack.
        stretchStart = last - lastStretch.matchLength;
        if (lastStretch.matchLength == 0) {
            p += last;
            continue;
        }
        if (lastStretch.literalLength == 0) {
            const ZstdOptimalState::Node& from = nodes[stretchStart];
            reps = repeatOffsetsAfter(from.repeatOffsets, lastStretch.offsetCode, from.literalLength == 0);
        } else {
            reps = lastStretch.repeatOffsets;
            stretchStart -= lastStretch.literalLength;
        }
        std::size_t sequenceCount = 0;
        auto& stretch = m_o.stretch;
        stretch[sequenceCount++] = {nodes[stretchStart].literalLength, lastStretch.matchLength, lastStretch.offsetCode};
        for (std::uint32_t at = stretchStart; nodes[at].matchLength > 0;) {
            const ZstdOptimalState::Node& n = nodes[at];
            const std::uint32_t previous = at - n.literalLength - n.matchLength;
            stretch[sequenceCount++] = {nodes[previous].literalLength, n.matchLength, n.offsetCode};
            at = previous;
        }
        while (sequenceCount > 0) {
            const ZstdOptimalState::Sequence q = stretch[--sequenceCount];
            st.updateStatistics(q.literalLength, m_data + anchor, q.offsetCode, q.matchLength);
            storeSequence(store, m_a.buffer, anchor, q.literalLength, q.offsetCode, q.matchLength - 3);
            anchor += q.literalLength + q.matchLength;
        }
        st.setBasePrices();
        p = anchor;
    }
    storeLastLiterals(store, m_a.buffer, anchor, m_blockEnd);
    repeatOffsets = reps;
}

}  // namespace

void compressBlockOptimal(const FastFinderArguments& a)
{
    ZstdMatchState& s = a.state;
    if (!s.optimal)
        s.optimal = std::make_unique<ZstdOptimalState>();
    ZstdOptimalState& o = *s.optimal;
    if (s.parameters().strategy == ZstdStrategy::OptimalUltra2 && !o.twoPassStartDone &&
        !o.statistics.hasChosenSequences() && !s.splitWindow && a.blockStart == s.prefixStart) {
        // A first pass over the first block only seeds the statistics.
        o.twoPassStartDone = true;
        ZstdRepeatOffsets scratchOffsets = a.repeatOffsets;
        OptimalParser(a, o).parse(a.store, scratchOffsets);
        a.store.clear();
        s.clearTables();
    }
    OptimalParser(a, o).parse(a.store, a.repeatOffsets);
}

}  // namespace codecs::detail
