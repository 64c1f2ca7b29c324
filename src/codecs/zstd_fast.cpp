// The fast and double-fast match finders: one or two hash tables, 4- and 8-byte probes, and a
// step that grows over data without matches.
#include "codecs/detail/unaligned.h"
#include "codecs/zstd_match_state.h"

#include <algorithm>
#include <cstring>

namespace codecs::detail {
namespace {

using Position = std::uint32_t;

constexpr std::uint64_t kLongPrime = 0xCF1BBCDCB7A56463ull;

struct Context {
    explicit Context(const FastFinderArguments& a)
        : state(a.state),
          buffer(a.buffer),
          base(a.buffer.data),
          blockStart(a.blockStart),
          blockEnd(a.blockEnd),
          inputLimit(a.blockEnd >= 8 ? a.blockEnd - 8 : 0),
          windowSize(static_cast<std::uint32_t>(a.state.parameters().windowSize())),
          store(a.store)
    {
        const std::int64_t windowStart = std::int64_t{blockEnd} - windowSize;
        lowest = static_cast<Position>(std::max<std::int64_t>(a.lowLimit, windowStart));
        lowLimit = a.lowLimit;
    }

    ZstdMatchState& state;
    ZstdWindowView buffer;
    const std::uint8_t* base;
    Position blockStart;
    Position blockEnd;
    Position inputLimit;
    std::uint32_t windowSize;
    Position lowest = 0;
    Position lowLimit = 0;
    ZstdSequenceStore& store;

    bool blockTooShort() const { return blockEnd - blockStart < 9; }

    void emit(Position anchor, Position matchStart, std::uint32_t offsetCode, std::size_t length)
    {
        storeSequence(store, buffer, anchor, matchStart - anchor, offsetCode, static_cast<std::uint32_t>(length - 3));
    }
    std::size_t count(Position p, Position m) const { return countMatch(base, p, m, blockEnd); }
};

// Repeat offsets that reach beyond what the block may use are set aside and put back at the end.
struct SetAsideOffsets {
    std::uint32_t first = 0;
    std::uint32_t second = 0;

    void restore(ZstdRepeatOffsets& reps, std::uint32_t rep1, std::uint32_t rep2)
    {
        const std::uint32_t second2 = (first != 0 && rep1 != 0) ? first : second;
        reps[0] = rep1 != 0 ? rep1 : first;
        reps[1] = rep2 != 0 ? rep2 : second2;
    }
};

// True when a 4-byte read at `source` would straddle the start of the current segment, that is
// when source lies 1 to 3 bytes below it: one unsigned comparison, with no branch on which side
// of the start the source lies (the repeat offsets cross it back and forth).
bool straddlesPrefix(Position source, Position prefixStart)
{
    return prefixStart - source - 1 < 3;
}

template <bool Split>
void fastFinder(const FastFinderArguments& a)
{
    Context c(a);
    ZstdMatchState& ms = c.state;
    const ZstdParameters& params = ms.parameters();
    std::uint32_t* const table = ms.hashTable.data();
    const int hashLog = params.hashLog;
    const std::uint8_t* const base = c.base;
    const Position prefixStart = ms.prefixStart;
    const Position lowest = c.lowest;
    ZstdRepeatOffsets& reps = a.repeatOffsets;

    std::uint32_t rep1 = reps[0];
    std::uint32_t rep2 = reps[1];
    SetAsideOffsets saved;
    Position anchor = c.blockStart;
    Position p0 = c.blockStart;
    if constexpr (!Split) {
        if (p0 == lowest)
            ++p0;
        const Position floor =
            std::max({c.lowLimit, p0 >= c.windowSize ? p0 - c.windowSize : Position{0}, prefixStart});
        const std::uint32_t maxRep = p0 - floor;
        if (rep2 > maxRep) {
            saved.second = rep2;
            rep2 = 0;
        }
        if (rep1 > maxRep) {
            saved.first = rep1;
            rep1 = 0;
        }
    } else {
        const std::uint32_t reach = c.blockStart - lowest;
        if (rep2 >= reach) {
            saved.second = rep2;
            rep2 = 0;
        }
        if (rep1 >= reach) {
            saved.first = rep1;
            rep1 = 0;
        }
    }

    auto hashAt = [&](Position p) { return ms.hash(base + p, hashLog); };
    auto candidateUsable = [&](std::uint32_t stored, Position p) {
        if (stored == 0)
            return false;
        const Position candidate = stored - 1;
        return candidate >= lowest && candidate < p && loadLE32(base + candidate) == loadLE32(base + p);
    };
    auto repeatUsable = [&](Position p, std::uint32_t offset) {
        if (offset == 0)
            return false;
        const Position source = p - offset;
        if constexpr (Split) {
            if (source < lowest || straddlesPrefix(source, prefixStart))
                return false;
        }
        return loadLE32(base + p) == loadLE32(base + source);
    };
    auto backLimit = [&](Position source) {
        if constexpr (Split)
            return source < prefixStart ? lowest : prefixStart;
        else
            return lowest;
    };

    const std::uint32_t baseStep = static_cast<std::uint32_t>(params.targetLength) + 1 + (params.targetLength == 0);
    if (!c.blockTooShort()) {
        while (true) {
            std::uint32_t step = baseStep;
            Position p1 = p0 + 1;
            Position p2 = p0 + step;
            Position nextStepMark = p0 + 128;
            Position matchStart = 0;
            Position source = 0;
            std::size_t known = 0;
            std::uint32_t offsetCode = 0;
            bool found = false;
            while (p2 + 1 < c.inputLimit) {
                const std::uint64_t h0 = hashAt(p0);
                const std::uint32_t candidate0 = table[h0];
                table[h0] = p0 + 1;
                if (repeatUsable(p2, rep1)) {
                    matchStart = p2;
                    source = p2 - rep1;
                    known = 4;
                    if (source > c.lowLimit && base[p2 - 1] == base[source - 1]) {
                        --matchStart;
                        --source;
                        known = 5;
                    }
                    table[hashAt(p1)] = p1 + 1;
                    offsetCode = 1;
                    found = true;
                    break;
                }
                if (candidateUsable(candidate0, p0)) {
                    table[hashAt(p1)] = p1 + 1;
                    matchStart = p0;
                    source = candidate0 - 1;
                    found = true;
                    break;
                }
                const std::uint64_t h1 = hashAt(p1);
                const std::uint32_t candidate1 = table[h1];
                table[h1] = p1 + 1;
                if (candidateUsable(candidate1, p1)) {
                    if (step <= 4)
                        table[hashAt(p2)] = p2 + 1;
                    matchStart = p1;
                    source = candidate1 - 1;
                    found = true;
                    break;
                }
                p0 = p2;
                p1 = p2 + 1;
                p2 += step;
                if (p2 >= nextStepMark) {
                    ++step;
                    nextStepMark += 128;
                }
            }
            if (!found)
                break;

            const Position searchPosition = p0;
            if (offsetCode == 0) {
                known = 4;
                const Position limit = backLimit(source);
                while (matchStart > anchor && source > limit && base[matchStart - 1] == base[source - 1]) {
                    --matchStart;
                    --source;
                    ++known;
                }
                const std::uint32_t offset = matchStart - source;
                offsetCode = offset + 3;
                rep2 = rep1;
                rep1 = offset;
            }
            const std::size_t length = known + c.count(matchStart + static_cast<Position>(known),
                                                       source + static_cast<Position>(known));
            c.emit(anchor, matchStart, offsetCode, length);
            Position ip = matchStart + static_cast<Position>(length);
            anchor = ip;
            if (ip <= c.inputLimit) {
                table[hashAt(searchPosition + 2)] = searchPosition + 2 + 1;
                table[hashAt(ip - 2)] = ip - 2 + 1;
                while (ip <= c.inputLimit && repeatUsable(ip, rep2)) {
                    const std::size_t repeatLength = 4 + c.count(ip + 4, ip + 4 - rep2);
                    std::swap(rep1, rep2);
                    table[hashAt(ip)] = ip + 1;
                    c.emit(anchor, ip, 1, repeatLength);
                    ip += static_cast<Position>(repeatLength);
                    anchor = ip;
                }
            }
            p0 = ip;
        }
    }
    storeLastLiterals(c.store, c.buffer, anchor, c.blockEnd);
    saved.restore(reps, rep1, rep2);
}

// LongLog, ShortLog and ShortWidth fix the table sizes and the short key's width at compile time
// when not 0 (see compressBlockDoubleFast).
template <bool Split, int LongLog = 0, int ShortLog = 0, int ShortWidth = 0>
void doubleFastFinder(const FastFinderArguments& a)
{
    Context c(a);
    ZstdMatchState& ms = c.state;
    const ZstdParameters& params = ms.parameters();
    std::uint32_t* const longTable = ms.hashTable.data();
    std::uint32_t* const shortTable = ms.chainTable.data();
    const int longLog = LongLog != 0 ? LongLog : params.hashLog;
    const int shortLog = ShortLog != 0 ? ShortLog : params.chainLog;
    const std::uint64_t shortMultiplier = ShortWidth != 0 ? zstdHashMultiplier(ShortWidth) : ms.hashMultiplier;
    const std::uint8_t* const base = c.base;
    const Position prefixStart = ms.prefixStart;
    const Position lowest = c.lowest;
    ZstdRepeatOffsets& reps = a.repeatOffsets;

    std::uint32_t rep1 = reps[0];
    std::uint32_t rep2 = reps[1];
    SetAsideOffsets saved;
    Position anchor = c.blockStart;
    Position ip = c.blockStart;
    if constexpr (!Split) {
        if (ip == lowest)
            ++ip;
        const Position floor =
            std::max({c.lowLimit, ip >= c.windowSize ? ip - c.windowSize : Position{0}, prefixStart});
        const std::uint32_t maxRep = ip - floor;
        if (rep2 > maxRep) {
            saved.second = rep2;
            rep2 = 0;
        }
        if (rep1 > maxRep) {
            saved.first = rep1;
            rep1 = 0;
        }
    } else {
        const std::uint32_t reach = c.blockStart - lowest;
        if (rep2 >= reach) {
            saved.second = rep2;
            rep2 = 0;
        }
        if (rep1 >= reach) {
            saved.first = rep1;
            rep1 = 0;
        }
    }

    auto hashLong = [&](Position p) { return (loadLE64(base + p) * kLongPrime) >> (64 - longLog); };
    auto hashShort = [&](Position p) { return (loadLE64(base + p) * shortMultiplier) >> (64 - shortLog); };
    auto repeatUsable = [&](Position p, std::uint32_t offset) {
        if (offset == 0)
            return false;
        const Position source = p - offset;
        if constexpr (Split) {
            if (source < lowest || straddlesPrefix(source, prefixStart))
                return false;
        }
        return loadLE32(base + p) == loadLE32(base + source);
    };
    // Candidates of the split variant must lie strictly above the lowest position.
    auto inWindow = [&](std::uint32_t stored, Position p) {
        if (stored == 0)
            return false;
        const Position candidate = stored - 1;
        if (candidate >= p)
            return false;
        return Split ? candidate > lowest : candidate >= lowest;
    };
    auto backLimit = [&](Position source) {
        if constexpr (Split)
            return source < prefixStart ? lowest : prefixStart;
        else
            return lowest;
    };

    if (!c.blockTooShort()) {
        while (true) {
            std::uint32_t step = 1;
            Position p = ip;
            Position p1 = p + 1;
            Position nextStepMark = p + 256;
            Position matchStart = 0;
            Position source = 0;
            std::size_t length = 0;
            bool repeat = false;
            bool found = false;
            // Each position reads the next one's candidates, after its own entries are stored, and
            // asks for their bytes while its own candidates are checked: the window and the tables
            // outgrow the first-level cache, and a search otherwise waits for a table line and then
            // a window line at every position. Nothing else is stored before the next position
            // uses what was read. The hash of a position past the input limit is never used; it
            // is taken at the limit instead.
            const Position first = std::min(p, c.inputLimit);
            std::uint64_t hl = hashLong(first);
            std::uint64_t hs = hashShort(first);
            std::uint32_t candidateLong = longTable[hl];
            std::uint32_t candidateShort = shortTable[hs];
            while (Split ? p < c.inputLimit : p1 <= c.inputLimit) {
                longTable[hl] = shortTable[hs] = p + 1;
                const Position ahead = Split ? p + ((p - anchor) >> 8) + 1 : p1;
                const Position hashed = Split ? std::min(ahead, c.inputLimit) : p1;
                const std::uint64_t hlAhead = hashLong(hashed);
                const std::uint64_t hsAhead = hashShort(hashed);
                const std::uint32_t longAhead = longTable[hlAhead];
                const std::uint32_t shortAhead = shortTable[hsAhead];
                __builtin_prefetch(base + longAhead);
                __builtin_prefetch(base + shortAhead);
                if (repeatUsable(p + 1, rep1)) {
                    matchStart = p + 1;
                    source = matchStart - rep1;
                    length = 4 + c.count(matchStart + 4, source + 4);
                    repeat = true;
                    found = true;
                    break;
                }
                if (inWindow(candidateLong, p) && loadLE64(base + candidateLong - 1) == loadLE64(base + p)) {
                    matchStart = p;
                    source = candidateLong - 1;
                    length = 8 + c.count(p + 8, source + 8);
                    found = true;
                    break;
                }
                if (inWindow(candidateShort, p) && loadLE32(base + candidateShort - 1) == loadLE32(base + p)) {
                    const Position next = p + 1;
                    const std::uint64_t hl1 = hashLong(next);
                    const std::uint32_t candidateNext = longTable[hl1];
                    matchStart = p;
                    source = candidateShort - 1;
                    length = 4 + c.count(p + 4, source + 4);
                    if constexpr (Split) {
                        longTable[hl1] = next + 1;
                        if (inWindow(candidateNext, next) && loadLE64(base + candidateNext - 1) == loadLE64(base + next)) {
                            matchStart = next;
                            source = candidateNext - 1;
                            length = 8 + c.count(next + 8, source + 8);
                        }
                    } else {
                        if (candidateNext != 0 && candidateNext - 1 > lowest && candidateNext - 1 < next &&
                            loadLE64(base + candidateNext - 1) == loadLE64(base + next)) {
                            const std::size_t nextLength = 8 + c.count(next + 8, candidateNext - 1 + 8);
                            if (nextLength > length) {
                                matchStart = next;
                                source = candidateNext - 1;
                                length = nextLength;
                            }
                        }
                    }
                    found = true;
                    break;
                }
                hl = hlAhead;
                hs = hsAhead;
                candidateLong = longAhead;
                candidateShort = shortAhead;
                if constexpr (Split) {
                    p = ahead;
                } else {
                    if (p1 >= nextStepMark) {
                        ++step;
                        nextStepMark += 256;
                    }
                    p = p1;
                    p1 += step;
                }
            }
            if (!found)
                break;

            // The next search starts where this match ends (the backward extension below moves
            // its start, not its end). Its first candidates are read and their window bytes asked
            // for now, so that they arrive while this match is extended and stored: at most
            // positions of well-compressible data a search finds a match at once, and the table
            // line and then the window line it waits for otherwise come one after the other. The
            // search reads both entries again: the insertions below may change them.
            {
                const Position next = std::min(matchStart + static_cast<Position>(length), c.inputLimit);
                __builtin_prefetch(base + longTable[hashLong(next)]);
                __builtin_prefetch(base + shortTable[hashShort(next)]);
            }
            const Position searchPosition = p;
            std::uint32_t offsetCode = 1;
            if (!repeat) {
                const Position limit = backLimit(source);
                while (matchStart > anchor && source > limit && base[matchStart - 1] == base[source - 1]) {
                    --matchStart;
                    --source;
                    ++length;
                }
                const std::uint32_t offset = matchStart - source;
                rep2 = rep1;
                rep1 = offset;
                offsetCode = offset + 3;
                if (!Split && step < 4 && p1 <= c.inputLimit)
                    longTable[hashLong(p1)] = p1 + 1;
            }
            c.emit(anchor, matchStart, offsetCode, length);
            ip = matchStart + static_cast<Position>(length);
            anchor = ip;
            if (ip <= c.inputLimit) {
                const Position index = searchPosition + 2;
                longTable[hashLong(index)] = index + 1;
                longTable[hashLong(ip - 2)] = ip - 2 + 1;
                shortTable[hashShort(index)] = index + 1;
                shortTable[hashShort(ip - 1)] = ip - 1 + 1;
                while (ip <= c.inputLimit && repeatUsable(ip, rep2)) {
                    const std::size_t repeatLength = 4 + c.count(ip + 4, ip + 4 - rep2);
                    std::swap(rep1, rep2);
                    shortTable[hashShort(ip)] = ip + 1;
                    longTable[hashLong(ip)] = ip + 1;
                    c.emit(anchor, ip, 1, repeatLength);
                    ip += static_cast<Position>(repeatLength);
                    anchor = ip;
                }
            }
        }
    }
    storeLastLiterals(c.store, c.buffer, anchor, c.blockEnd);
    saved.restore(reps, rep1, rep2);
}

// Level 3 on inputs above 256 KiB, the most used double-fast tables, has its own build with the
// table sizes and the key width as constants: the search loop then keeps no shift counts or
// multiplier in registers or on the stack.
bool levelThreeTables(const ZstdParameters& p) { return p.hashLog == 17 && p.chainLog == 16 && p.minMatch == 5; }

}  // namespace

void compressBlockFast(const FastFinderArguments& a) { fastFinder<false>(a); }
void compressBlockFastSplit(const FastFinderArguments& a) { fastFinder<true>(a); }
void compressBlockDoubleFast(const FastFinderArguments& a)
{
    if (levelThreeTables(a.state.parameters()))
        doubleFastFinder<false, 17, 16, 5>(a);
    else
        doubleFastFinder<false>(a);
}

void compressBlockDoubleFastSplit(const FastFinderArguments& a)
{
    if (levelThreeTables(a.state.parameters()))
        doubleFastFinder<true, 17, 16, 5>(a);
    else
        doubleFastFinder<true>(a);
}

}  // namespace codecs::detail
