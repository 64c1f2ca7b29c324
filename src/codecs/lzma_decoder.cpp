#include "codecs/lzma_decoder.h"

#include "codecs/codec_exception.h"
#include "codecs/zip_entry.h"
#include "codecs/zip_extraction.h"
#include <algorithm>
#include <cstring>

namespace codecs {

namespace {

constexpr std::uint16_t kProbInit = 1024;
constexpr int kMoveBits = 5;
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::size_t kInputPadding = 64;
// No symbol needs more input bytes than this, so the padding covers any one symbol.
constexpr std::size_t kSymbolInputBound = 48;
constexpr std::size_t kStreamPiece = 65536;
// Room behind the window's capacity for match copies that run past their end.
constexpr std::size_t kWindowSpare = 32;

constexpr int kStates = 12;
constexpr int kPosStates = 16;

// Offsets in the probability array.
constexpr std::size_t kIsMatch = 0;
constexpr std::size_t kIsRep = kIsMatch + kStates * kPosStates;
constexpr std::size_t kIsRepG0 = kIsRep + kStates;
constexpr std::size_t kIsRepG1 = kIsRepG0 + kStates;
constexpr std::size_t kIsRepG2 = kIsRepG1 + kStates;
constexpr std::size_t kIsRep0Long = kIsRepG2 + kStates;
constexpr std::size_t kDistSlot = kIsRep0Long + kStates * kPosStates;
constexpr std::size_t kDistSpecial = kDistSlot + 4 * 64;
constexpr std::size_t kAlign = kDistSpecial + 114;
// A length coder: choice, choice 2, 16 low trees of 8, 16 mid trees of 8, a high tree of 256.
constexpr std::size_t kLenChoice = 0;
constexpr std::size_t kLenChoice2 = 1;
constexpr std::size_t kLenLow = 2;
constexpr std::size_t kLenMid = kLenLow + kPosStates * 8;
constexpr std::size_t kLenHigh = kLenMid + kPosStates * 8;
constexpr std::size_t kLenCoderSize = kLenHigh + 256;
constexpr std::size_t kMatchLen = kAlign + 16;
constexpr std::size_t kRepLen = kMatchLen + kLenCoderSize;
constexpr std::size_t kProbCount = kRepLen + kLenCoderSize;

constexpr std::uint8_t kNextAfterLiteral[kStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

// The range decoder's registers. Sixteen bytes travel into and out of a function in two machine
// registers, which lets the walks below live in functions of their own: inlined into the symbol
// loop, their many temporaries pushed the range and the code out to the stack.
struct RangeState {
    std::uint32_t range;
    std::uint32_t code;
    const std::uint8_t* in;
};

[[gnu::always_inline]] inline void normalize(RangeState& s)
{
    if (s.range < kTop) {
        s.range <<= 8;
        s.code = (s.code << 8) | *s.in++;
    }
}

// A decision on a branch, for the bits that predict well.
[[gnu::always_inline]] inline unsigned decodeBit(RangeState& s, std::uint16_t& p)
{
    normalize(s);
    const std::uint32_t bound = (s.range >> 11) * p;
    if (s.code < bound) {
        s.range = bound;
        p = static_cast<std::uint16_t>(p + ((2048 - p) >> kMoveBits));
        return 0;
    }
    s.range -= bound;
    s.code -= bound;
    p = static_cast<std::uint16_t>(p - (p >> kMoveBits));
    return 1;
}

// The same decision without a branch, for the bits of literals and trees, which do not predict
// well. Two things keep the chain from one bit to the next short:
// - the caller fetches the probabilities of both possible next nodes while this bit is still
//   being decided, and picks one when it is known: the next bit waits for a pick, not a load;
// - the result is `zero`, all ones for a 0 and nothing for a 1, the sign of the code less the
//   bound in 64 bits (a subtract and a shift), which every pick uses as a bit mask: plain
//   conditions would be turned back into branches by the compiler.
// The two adaptations, p += (2048 - p) >> 5 after a 0 and p -= p >> 5 after a 1, are both
// p -= (p - t) >> 5 with an arithmetic shift: t = 0 after a 1, and t = 2048 - 31 after a 0,
// where the added 31 makes the shift of a negative value round as the one of (2048 - p).
[[gnu::always_inline]] inline std::uint32_t decide(RangeState& s, std::uint16_t& slot, std::uint32_t probability)
{
    normalize(s);
    const std::uint32_t bound = (s.range >> 11) * probability;
    const std::int64_t below = std::int64_t{s.code} - std::int64_t{bound};
    const std::uint32_t zero = static_cast<std::uint32_t>(below >> 63);
    // The range alone as a plain condition, which the compiler makes a conditional move right
    // behind the compare: through the mask it would wait two steps more, and the next product
    // waits for it.
    s.range = s.code < bound ? bound : s.range - bound;
    s.code = static_cast<std::uint32_t>(below) + (bound & zero);
    const std::int32_t toward = static_cast<std::int32_t>((2048u - 31u) & zero);
    slot = static_cast<std::uint16_t>(static_cast<std::int32_t>(probability)
                                      - ((static_cast<std::int32_t>(probability) - toward) >> kMoveBits));
    return zero;
}

// `ifZero` where `zero` is all ones, else `one`.
template <typename T>
[[gnu::always_inline]] inline T pick(std::uint32_t zero, T ifZero, T one)
{
    return one ^ ((one ^ ifZero) & static_cast<T>(static_cast<std::int32_t>(zero)));
}

// A bit tree read from its root: node m's children are 2m and 2m + 1; 1 + zero is the bit.
template <int Bits>
[[gnu::always_inline]] inline unsigned walkTree(RangeState& s, std::uint16_t* tree)
{
    unsigned m = 1;
    std::uint32_t p = tree[1];
#pragma GCC unroll 8
    for (int i = 1; i < Bits; ++i) {
        const std::uint32_t p0 = tree[2 * m];
        const std::uint32_t p1 = tree[2 * m + 1];
        const std::uint32_t zero = decide(s, tree[m], p);
        m = 2 * m + 1 + zero;
        p = pick(zero, p0, p1);
    }
    m = 2 * m + 1 + decide(s, tree[m], p);
    return m - (1u << Bits);
}

// The same walk, with the first bit read as the lowest of the result.
[[gnu::always_inline]] inline unsigned walkReverse(RangeState& s, std::uint16_t* tree, int bits)
{
    unsigned m = 1;
    unsigned symbol = 0;
    std::uint32_t p = tree[1];
    for (int i = 0; i + 1 < bits; ++i) {
        const std::uint32_t p0 = tree[2 * m];
        const std::uint32_t p1 = tree[2 * m + 1];
        const std::uint32_t zero = decide(s, tree[m], p);
        const unsigned b = 1 + zero;
        m = 2 * m + b;
        symbol |= b << i;
        p = pick(zero, p0, p1);
    }
    return symbol | (1 + decide(s, tree[m], p)) << (bits - 1);
}

// Bits of probability one half.
[[gnu::always_inline]] inline std::uint32_t directBits(RangeState& s, int bits)
{
    std::uint32_t result = 0;
    for (int i = 0; i < bits; ++i) {
        normalize(s);
        s.range >>= 1;
        // The code is below the range before the halving, so below twice the halved range
        // plus one, and the difference keeps its sign in 32 bits: all ones when it went
        // negative, which is a 0 bit. Corrupt data can break that only to give other bits, as
        // it would anyway: the distance they make is checked before any byte is read.
        const std::uint32_t less = s.code - s.range;
        const std::uint32_t zero = static_cast<std::uint32_t>(static_cast<std::int32_t>(less) >> 31);
        s.code = less + (s.range & zero);
        result = 2 * result + 1 + zero;
    }
    return result;
}

[[gnu::always_inline]] inline unsigned walkLength(RangeState& s, std::uint16_t* coder, unsigned posState)
{
    if (!decodeBit(s, coder[kLenChoice]))
        return walkTree<3>(s, coder + kLenLow + posState * 8);
    if (!decodeBit(s, coder[kLenChoice2]))
        return 8 + walkTree<3>(s, coder + kLenMid + posState * 8);
    return 16 + walkTree<8>(s, coder + kLenHigh);
}

// A literal after a literal: a plain tree of eight bits.
[[gnu::noinline]] RangeState decodeLiteral(RangeState s, std::uint16_t* lit, std::uint8_t* out)
{
    *out = static_cast<std::uint8_t>(walkTree<8>(s, lit));
    return s;
}

// A literal after a match: while its bits agree with the match byte's, the probabilities are
// those of the match bit (0x100 + its bit times 0x100 ahead); from the first disagreement on,
// the plain ones. `offset` is 0x100 while they agree and 0 after, which picks the table without
// a branch.
[[gnu::noinline]] RangeState decodeMatchedLiteral(RangeState s, std::uint16_t* lit, unsigned matchByte, std::uint8_t* out)
{
    unsigned value = 1;
    matchByte <<= 1;
    unsigned offset = 0x100;
    std::size_t index = offset + (matchByte & offset) + value;
    std::uint32_t p = lit[index];
#pragma GCC unroll 8
    for (int i = 0; i < 7; ++i) {
        const unsigned matchBit = matchByte & offset;
        matchByte <<= 1;
        // The node after a 0 and the node after a 1, fetched before the bit is known.
        // After a 0 the match goes on where its bit is 0, after a 1 where it is 1.
        const unsigned offset0 = offset ^ matchBit;
        const unsigned offset1 = matchBit;
        const std::size_t index0 = offset0 + (matchByte & offset0) + 2 * value;
        const std::size_t index1 = offset1 + (matchByte & offset1) + 2 * value + 1;
        const std::uint32_t p0 = lit[index0];
        const std::uint32_t p1 = lit[index1];
        const std::uint32_t zero = decide(s, lit[index], p);
        value = 2 * value + 1 + zero;
        offset = pick(zero, offset0, offset1);
        index = pick(zero, index0, index1);
        p = pick(zero, p0, p1);
    }
    *out = static_cast<std::uint8_t>(2 * value + 1 + decide(s, lit[index], p));
    return s;
}

// The length of a repeated match, less 2.
[[gnu::noinline]] RangeState decodeLength(RangeState s, std::uint16_t* coder, unsigned posState, unsigned* length)
{
    *length = walkLength(s, coder, posState);
    return s;
}

struct MatchFields {
    unsigned length;  // less 2
    std::uint32_t distance;  // less 1
};

// The length and the distance of a new match.
[[gnu::noinline]] RangeState decodeMatch(RangeState s, std::uint16_t* probs, unsigned posState, MatchFields* match)
{
    const unsigned length = walkLength(s, probs + kMatchLen, posState);
    match->length = length;
    const unsigned slot = walkTree<6>(s, probs + kDistSlot + std::min(length, 3u) * 64);
    if (slot < 4) {
        match->distance = slot;
        return s;
    }
    const int bits = static_cast<int>(slot >> 1) - 1;
    std::uint32_t distance = (2u | (slot & 1u)) << bits;
    if (slot < 14) {
        distance += walkReverse(s, probs + kDistSpecial + distance - slot - 1, bits);
    } else {
        distance += directBits(s, bits - 4) << 4;
        distance += walkReverse(s, probs + kAlign - 1, 4);
    }
    match->distance = distance;
    return s;
}

}  // namespace

LzmaDecoder::LzmaDecoder()
    : m_probs(kProbCount, kProbInit)
{
    resetLzma(std::nullopt, std::nullopt, std::nullopt);
}

LzmaDecoder::~LzmaDecoder() = default;

void LzmaDecoder::resetLzma(std::optional<int> pb, std::optional<int> lp, std::optional<int> lc, bool resetDictionary)
{
    if (pb)
        m_pb = *pb;
    if (lp)
        m_lp = *lp;
    if (lc)
        m_lc = *lc;
    const std::size_t literalSize = std::size_t{0x300} << (m_lc + m_lp);
    if (m_literalProbs.size() != literalSize)
        m_literalProbs.assign(literalSize, kProbInit);
    else
        std::fill(m_literalProbs.begin(), m_literalProbs.end(), kProbInit);
    std::fill(m_probs.begin(), m_probs.end(), kProbInit);
    m_state = LzmaState::litLit;
    std::fill(std::begin(m_rep), std::end(m_rep), 0u);
    if (resetDictionary) {
        m_window.reset();
        m_capacity = 0;
        m_position = 0;
        m_previousLength = 0;
        m_phase = 0;
    }
}

void LzmaDecoder::ensureWindowCapacity(std::size_t n)
{
    const std::size_t need = m_position + n;
    if (m_capacity >= need)
        return;
    std::size_t capacity = m_capacity;
    if (capacity == 0) {
        // With a limit the window takes it at once: pages it never writes cost nothing, and it
        // is spared the copies of growing.
        capacity = m_windowLimit >= need ? static_cast<std::size_t>(m_windowLimit) : need;
    } else {
        while (capacity < need)
            capacity *= 2;
    }
    if (m_windowLimit > 0 && capacity > m_windowLimit && m_windowLimit >= need)
        capacity = static_cast<std::size_t>(m_windowLimit);
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity + kWindowSpare);
    const std::size_t held = std::max(m_position, m_previousLength);
    if (held > 0)
        std::memcpy(grown.get(), m_window.get(), held);
    m_window = std::move(grown);
    m_capacity = capacity;
}

void LzmaDecoder::slideWindow(std::uint64_t s)
{
    if (m_position <= s + s / 4)
        return;
    m_phase = (m_phase + m_position) & 15;
    m_previousLength = m_position;
    m_position = 0;
}

void LzmaDecoder::loadInput(std::span<const std::uint8_t> bytes)
{
    m_input.assign(bytes.size() + kInputPadding, 0);
    if (!bytes.empty())
        std::memcpy(m_input.data(), bytes.data(), bytes.size());
    m_inPos = 0;
    m_inEnd = bytes.size();
}

void LzmaDecoder::appendInput(std::span<const std::uint8_t> bytes)
{
    const std::size_t unread = m_inEnd - m_inPos;
    std::vector<std::uint8_t> next(unread + bytes.size() + kInputPadding, 0);
    std::memcpy(next.data(), m_input.data() + m_inPos, unread);
    if (!bytes.empty())
        std::memcpy(next.data() + unread, bytes.data(), bytes.size());
    m_input = std::move(next);
    m_inPos = 0;
    m_inEnd = unread + bytes.size();
}

void LzmaDecoder::initRangeDecoder()
{
    m_code = 0;
    m_range = 0xFFFFFFFFu;
    // The first byte is always 0 in valid data; the chunk reader of LZMA2 checks it.
    m_inPos = 1;
    for (int i = 0; i < 4; ++i)
        m_code = (m_code << 8) | m_input[m_inPos++];
}

void LzmaDecoder::decodeLzma(ByteInputStream& input, std::int64_t declaredSize, OutputSink& sink)
{
    if (declaredSize < 0)
        declaredSize = 0;
    if (declaredSize <= kWholeBufferLimit)
        decodeWholeBuffer(input, declaredSize, sink);
    else
        decodeStreaming(input, declaredSize, sink);
}

void LzmaDecoder::decodeWholeBuffer(ByteInputStream& input, std::int64_t declaredSize, OutputSink& sink)
{
    const SharedBytes bytes = input.toBytes();
    loadInput(bytes.span());
    initRangeDecoder();
    m_endMarkerMet = false;
    const std::size_t start = m_position;
    ensureWindowCapacity(static_cast<std::size_t>(declaredSize));
    try {
        decodeTo(start + static_cast<std::size_t>(declaredSize));
    } catch (const CodecFormatException&) {
        sink.writeBytes({m_window.get() + start, m_position - start});
        throw;
    }
    if (m_position > start)
        sink.writeBytes({m_window.get() + start, m_position - start});
    if (readPassedEnd() && !m_endMarkerMet)
        throw CodecFormatException("LZMA data is truncated or corrupt");
}

void LzmaDecoder::decodeStreaming(ByteInputStream& input, std::int64_t declaredSize, OutputSink& sink)
{
    std::vector<std::uint8_t> piece;
    auto readPiece = [&] {
        const std::int64_t n = std::min<std::int64_t>(input.remaining(), static_cast<std::int64_t>(kStreamPiece));
        piece.resize(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
        const std::size_t got = input.read(std::span<std::uint8_t>(piece));
        piece.resize(got);
    };
    readPiece();
    loadInput(piece);
    initRangeDecoder();
    m_endMarkerMet = false;
    std::size_t flushed = m_position;
    std::uint64_t target = m_position + static_cast<std::uint64_t>(declaredSize);
    auto flush = [&] {
        if (m_position > flushed)
            sink.writeBytes({m_window.get() + flushed, m_position - flushed});
        flushed = m_position;
    };
    try {
        while (m_position < target && !m_endMarkerMet) {
            if (m_inEnd - std::min(m_inPos, m_inEnd) < kStreamPiece && !input.atEnd() && !readPassedEnd()) {
                readPiece();
                appendInput(piece);
            }
            const std::uint64_t left = target - m_position;
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, 2048));
            const std::size_t extra = static_cast<std::size_t>(std::min<std::uint64_t>(left - step, 272));
            ensureWindowCapacity(step + extra);
            decodeTo(m_position + step);
            if (readPassedEnd() || m_position > target)
                break;
            if (m_position - flushed >= kStreamPiece) {
                flush();
                if (m_dictionarySize > 0) {
                    const std::size_t before = m_position;
                    slideWindow(m_dictionarySize);
                    target -= before - m_position;
                    flushed = m_position;
                }
            }
        }
    } catch (const CodecFormatException&) {
        flush();
        throw;
    }
    if (!readPassedEnd() && !m_endMarkerMet && m_position != target) {
        flush();
        throw CodecFormatException("LZMA output exceeds the declared size");
    }
    flush();
    if (readPassedEnd() && !m_endMarkerMet)
        throw CodecFormatException("LZMA data is truncated or corrupt");
}

void LzmaDecoder::decodeTo(std::size_t target)
{
    m_target = target;
    // The whole coder lives in locals while symbols are decoded: window stores may alias any
    // member, so members would be reloaded after every byte written. They go back to the members
    // on every way out, failures included.
    RangeState rc{m_range, m_code, m_input.data() + m_inPos};
    const std::uint8_t* const in = m_input.data();
    std::size_t pos = m_position;
    unsigned state = static_cast<unsigned>(m_state);
    std::uint32_t rep0 = m_rep[0];
    std::uint32_t rep1 = m_rep[1];
    std::uint32_t rep2 = m_rep[2];
    std::uint32_t rep3 = m_rep[3];
    std::uint16_t* const probs = m_probs.data();
    std::uint16_t* const literalProbs = m_literalProbs.data();
    std::uint8_t* const window = m_window.get();
    const std::size_t capacity = m_capacity;
    const std::uint64_t dictionarySize = m_dictionarySize;
    const unsigned posMask = (1u << m_pb) - 1;
    const std::size_t literalPosMask = (std::size_t{1} << m_lp) - 1;
    const int lc = m_lc;
    const std::size_t phase = m_phase;
    const std::size_t previousLength = m_previousLength;
    std::size_t before = pos;
    // A byte `distance` back, in this cycle or the previous one; the caller has checked that
    // distance is at most max(pos, previousLength).
    auto byteBack = [&](std::size_t distance) __attribute__((always_inline)) -> std::uint8_t {
        return distance <= pos ? window[pos - distance] : window[previousLength - (distance - pos)];
    };

    auto store = [&] {
        m_range = rc.range;
        m_code = rc.code;
        m_inPos = static_cast<std::size_t>(rc.in - in);
        m_position = pos;
        m_state = static_cast<LzmaState>(state);
        m_rep[0] = rep0;
        m_rep[1] = rep1;
        m_rep[2] = rep2;
        m_rep[3] = rep3;
    };
    auto bit = [&](std::uint16_t& p) __attribute__((always_inline)) { return decodeBit(rc, p); };
    auto fail = [&](const char* message) {
        store();
        throw CodecFormatException(message);
    };
    constexpr const char* kOutside = "LZMA match refers outside the dictionary";

    auto symbol = [&]() __attribute__((always_inline)) {
        const unsigned posState = static_cast<unsigned>(pos + phase) & posMask;
        const std::size_t history = std::max(pos, previousLength);
        if (!bit(probs[kIsMatch + state * kPosStates + posState])) {
            if (pos >= capacity)
                fail(kOutside);
            const unsigned previous = history > 0 ? byteBack(1) : 0;
            std::uint16_t* lit = literalProbs + (((((pos + phase) & literalPosMask) << lc) + (previous >> (8 - lc))) * 0x300);
            if (state >= 7) {
                if (history < std::size_t{rep0} + 1)
                    fail("LZMA match byte refers outside the dictionary");
                rc = decodeMatchedLiteral(rc, lit, byteBack(std::size_t{rep0} + 1), window + pos);
            } else {
                rc = decodeLiteral(rc, lit, window + pos);
            }
            ++pos;
            state = kNextAfterLiteral[state];
            return;
        }

        unsigned len;
        if (!bit(probs[kIsRep + state])) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            MatchFields match;
            rc = decodeMatch(rc, probs, posState, &match);
            len = match.length;
            const std::uint32_t dist = match.distance;
            state = state < 7 ? static_cast<unsigned>(LzmaState::litMatch) : static_cast<unsigned>(LzmaState::nonLitMatch);
            rep0 = dist;
            if (dist == 0xFFFFFFFFu) {
                m_endMarkerMet = true;
                m_endMarkerPosition = pos;
                pos = std::max(pos, m_target);
                return;
            }
        } else {
            if (!bit(probs[kIsRepG0 + state])) {
                if (!bit(probs[kIsRep0Long + state * kPosStates + posState])) {
                    state = state < 7 ? static_cast<unsigned>(LzmaState::litShortRep) : static_cast<unsigned>(LzmaState::nonLitRep);
                    const std::uint64_t d = rep0;
                    if (history < d + 1 || pos + 1 > capacity || (dictionarySize > 0 && d >= dictionarySize))
                        fail(kOutside);
                    window[pos] = byteBack(static_cast<std::size_t>(d) + 1);
                    ++pos;
                    return;
                }
            } else {
                std::uint32_t dist;
                if (!bit(probs[kIsRepG1 + state])) {
                    dist = rep1;
                } else {
                    if (!bit(probs[kIsRepG2 + state])) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            rc = decodeLength(rc, probs + kRepLen, posState, &len);
            state = state < 7 ? static_cast<unsigned>(LzmaState::litLongRep) : static_cast<unsigned>(LzmaState::nonLitRep);
        }

        const std::size_t matchLength = len + 2;
        const std::uint64_t d = rep0;
        if (history < d + 1 || pos + matchLength > capacity || (dictionarySize > 0 && d >= dictionarySize))
            fail(kOutside);
        // Whole pieces that may write up to 15 bytes past the match: into the window's spare
        // room, or over bytes of the previous cycle farther back than the dictionary reaches.
        std::uint8_t* out = window + pos;
        std::size_t distance = static_cast<std::size_t>(d) + 1;
        std::size_t remaining = matchLength;
        if (distance > pos) {
            // The source begins in the previous cycle, ahead of the destination; what runs past
            // that cycle's end continues from this cycle's start.
            const std::uint8_t* from = window + previousLength - (distance - pos);
            const std::size_t head = std::min(remaining, distance - pos);
            for (std::size_t i = 0; i < head; i += 16)
                std::memcpy(out + i, from + i, 16);
            out += head;
            remaining -= head;
            distance = pos + head;
        }
        const std::uint8_t* from = out - distance;
        if (distance >= 16) {
            for (std::size_t i = 0; i < remaining; i += 16)
                std::memcpy(out + i, from + i, 16);
        } else if (distance >= 8) {
            for (std::size_t i = 0; i < remaining; i += 8)
                std::memcpy(out + i, from + i, 8);
        } else if (remaining > 0) {
            // A short period, spread over 16 bytes and laid down at multiples of it.
            std::uint8_t pattern[16] = {};
            for (std::size_t k = 0; k < distance; ++k)
                pattern[k] = from[k];
            for (std::size_t k = distance; k < 16; ++k)
                pattern[k] = pattern[k - distance];
            const std::size_t step = 16 - 16 % distance;
            for (std::size_t i = 0; i < remaining; i += step)
                std::memcpy(out + i, pattern, 16);
        }
        pos += matchLength;
    };

    // While this many unread bytes remain, no symbol can reach past the real input.
    if (m_inEnd >= kSymbolInputBound) {
        const std::uint8_t* const fastEnd = in + (m_inEnd - kSymbolInputBound);
        while (pos < target && rc.in < fastEnd) {
            before = pos;
            symbol();
        }
    }
    while (pos < target) {
        if (rc.in > in + m_inEnd) {
            pos = before;
            break;
        }
        before = pos;
        try {
            symbol();
        } catch (const CodecFormatException&) {
            // A symbol made of the zero bytes behind the input is the truncation, not the data.
            if (rc.in <= in + m_inEnd)
                throw;
            pos = before;
            store();
            return;
        }
    }
    store();
    if (m_endMarkerMet) {
        m_position = m_endMarkerPosition;
        return;
    }
    if (readPassedEnd())
        m_position = before;
}

void decodeZipLzma(ZipEntryData& entry, OutputSink& sink)
{
    if (!entry.rawData)
        return;
    ByteInputStream& raw = *entry.rawData;
    const detail::PositionGuard restore(raw);
    try {
        raw.skip(2);
        const std::uint16_t propertiesLength = raw.readUint16LE();
        std::vector<std::uint8_t> properties(propertiesLength);
        for (auto& byte : properties)
            byte = raw.readByte();
        if (properties.size() < 5 || properties[0] >= 225)
            throw CodecFormatException("Invalid LZMA properties for " + entry.name);
        LzmaDecoder decoder;
        const std::uint32_t dictionary = static_cast<std::uint32_t>(properties[1]) |
                                         static_cast<std::uint32_t>(properties[2]) << 8 |
                                         static_cast<std::uint32_t>(properties[3]) << 16 |
                                         static_cast<std::uint32_t>(properties[4]) << 24;
        decoder.setDictionarySize(std::max<std::uint32_t>(dictionary, 4096));
        const int byte = properties[0];
        decoder.resetLzma(byte / 45, (byte / 9) % 5, byte % 9, true);
        decoder.decodeLzma(raw, entry.uncompressedSize, sink);
    } catch (...) {
        std::rethrow_exception(CodecErrorWrap(std::current_exception(), "Invalid LZMA data for " + entry.name + ": "));
    }
}

}  // namespace codecs
