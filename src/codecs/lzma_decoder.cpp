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

}  // namespace

// The range decoder's registers, held in locals while symbols are decoded.
struct LzmaDecoder::RangeRegisters {
    std::uint32_t range;
    std::uint32_t code;
    const std::uint8_t* in;
    std::size_t pos;

    [[gnu::always_inline]] void normalize()
    {
        if (range < kTop) {
            range <<= 8;
            code = (code << 8) | in[pos++];
        }
    }
    [[gnu::always_inline]] unsigned bit(std::uint16_t& p)
    {
        normalize();
        const std::uint32_t bound = (range >> 11) * p;
        if (code < bound) {
            range = bound;
            p = static_cast<std::uint16_t>(p + ((2048 - p) >> kMoveBits));
            return 0;
        }
        range -= bound;
        code -= bound;
        p = static_cast<std::uint16_t>(p - (p >> kMoveBits));
        return 1;
    }
    [[gnu::always_inline]] unsigned tree(std::uint16_t* probs, int bits)
    {
        unsigned m = 1;
        for (int i = 0; i < bits; ++i)
            m = (m << 1) | bit(probs[m]);
        return m - (1u << bits);
    }
    [[gnu::always_inline]] unsigned reverseTree(std::uint16_t* probs, int bits)
    {
        unsigned m = 1;
        unsigned symbol = 0;
        for (int i = 0; i < bits; ++i) {
            const unsigned b = bit(probs[m]);
            m = (m << 1) | b;
            symbol |= b << i;
        }
        return symbol;
    }
    [[gnu::always_inline]] std::uint32_t direct(int bits)
    {
        std::uint32_t result = 0;
        for (int i = 0; i < bits; ++i) {
            normalize();
            range >>= 1;
            std::uint32_t b = 0;
            if (code >= range) {
                code -= range;
                b = 1;
            }
            result = (result << 1) | b;
        }
        return result;
    }
    [[gnu::always_inline]] unsigned length(std::uint16_t* coder, unsigned posState)
    {
        if (!bit(coder[kLenChoice]))
            return tree(coder + kLenLow + posState * 8, 3);
        if (!bit(coder[kLenChoice2]))
            return 8 + tree(coder + kLenMid + posState * 8, 3);
        return 16 + tree(coder + kLenHigh, 8);
    }
};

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
    }
}

void LzmaDecoder::ensureWindowCapacity(std::size_t n)
{
    const std::size_t need = m_position + n;
    if (m_capacity >= need)
        return;
    std::size_t capacity = m_capacity;
    if (capacity == 0) {
        capacity = need;
    } else {
        while (capacity < need)
            capacity *= 2;
    }
    if (m_windowLimit > 0 && capacity > m_windowLimit && m_windowLimit >= need)
        capacity = static_cast<std::size_t>(m_windowLimit);
    auto grown = detail::allocateLargeArray<std::uint8_t>(capacity);
    if (m_position > 0)
        std::memcpy(grown.get(), m_window.get(), m_position);
    m_window = std::move(grown);
    m_capacity = capacity;
}

void LzmaDecoder::slideWindow(std::uint64_t s)
{
    if (m_position <= s + s / 4)
        return;
    const std::uint64_t g = std::uint64_t{1} << std::max(m_lp, m_pb);
    const std::uint64_t keep = (m_position % g) + (s + g - 1) / g * g;
    if (keep >= m_position)
        return;
    std::memmove(m_window.get(), m_window.get() + (m_position - keep), keep);
    m_position = static_cast<std::size_t>(keep);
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

void LzmaDecoder::failMatch()
{
    throw CodecFormatException("LZMA match refers outside the dictionary");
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
    std::size_t before = m_position;
    RangeRegisters rc{m_range, m_code, m_input.data(), m_inPos};
    auto commit = [&] {
        m_range = rc.range;
        m_code = rc.code;
        m_inPos = rc.pos;
    };
    try {
        // While this many unread bytes remain, no symbol can reach past the real input.
        if (m_inEnd >= kSymbolInputBound) {
            const std::size_t fastEnd = m_inEnd - kSymbolInputBound;
            while (m_position < m_target && rc.pos < fastEnd) {
                before = m_position;
                decodeSymbol(rc);
            }
        }
        while (m_position < m_target) {
            if (rc.pos > m_inEnd) {
                m_position = before;
                break;
            }
            before = m_position;
            try {
                decodeSymbol(rc);
            } catch (const CodecFormatException&) {
                // A symbol made of the zero bytes behind the input is the truncation, not the data.
                if (rc.pos <= m_inEnd)
                    throw;
                m_position = before;
                commit();
                return;
            }
        }
    } catch (...) {
        commit();
        throw;
    }
    commit();
    if (m_endMarkerMet) {
        m_position = m_endMarkerPosition;
        return;
    }
    if (readPassedEnd())
        m_position = before;
}

void LzmaDecoder::decodeSymbol(RangeRegisters& shared)
{
    // A private copy stays in registers; it goes back on every way out, failures included.
    RangeRegisters rc = shared;
    struct WriteBack {
        RangeRegisters& to;
        const RangeRegisters& from;
        ~WriteBack() { to = from; }
    } writeBack{shared, rc};
    std::uint16_t* probs = m_probs.data();
    std::uint8_t* window = m_window.get();
    const std::size_t pos = m_position;
    const unsigned state = static_cast<unsigned>(m_state);
    const unsigned posState = static_cast<unsigned>(pos) & ((1u << m_pb) - 1);

    if (!rc.bit(probs[kIsMatch + state * kPosStates + posState])) {
        if (pos >= m_capacity)
            failMatch();
        const unsigned previous = pos > 0 ? window[pos - 1] : 0;
        const std::size_t coder =
            ((static_cast<std::size_t>(pos) & ((std::size_t{1} << m_lp) - 1)) << m_lc) + (previous >> (8 - m_lc));
        std::uint16_t* lit = m_literalProbs.data() + coder * 0x300;
        unsigned symbol = 1;
        if (state >= 7) {
            if (pos < std::size_t{m_rep[0]} + 1)
                throw CodecFormatException("LZMA match byte refers outside the dictionary");
            unsigned matchByte = window[pos - m_rep[0] - 1];
            do {
                const unsigned matchBit = (matchByte >> 7) & 1;
                matchByte <<= 1;
                const unsigned b = rc.bit(lit[((1 + matchBit) << 8) + symbol]);
                symbol = (symbol << 1) | b;
                if (matchBit != b)
                    break;
            } while (symbol < 0x100);
        }
        while (symbol < 0x100)
            symbol = (symbol << 1) | rc.bit(lit[symbol]);
        window[pos] = static_cast<std::uint8_t>(symbol);
        m_position = pos + 1;
        m_state = static_cast<LzmaState>(kNextAfterLiteral[state]);
        return;
    }

    unsigned len;
    if (!rc.bit(probs[kIsRep + state])) {
        m_rep[3] = m_rep[2];
        m_rep[2] = m_rep[1];
        m_rep[1] = m_rep[0];
        len = rc.length(probs + kMatchLen, posState);
        m_state = state < 7 ? LzmaState::litMatch : LzmaState::nonLitMatch;
        const unsigned lenState = std::min(len, 3u);
        const unsigned slot = rc.tree(probs + kDistSlot + lenState * 64, 6);
        std::uint32_t dist;
        if (slot < 4) {
            dist = slot;
        } else {
            const int directBits = static_cast<int>(slot >> 1) - 1;
            dist = (2u | (slot & 1u)) << directBits;
            if (slot < 14) {
                dist += rc.reverseTree(probs + kDistSpecial + dist - slot - 1, directBits);
            } else {
                dist += rc.direct(directBits - 4) << 4;
                dist += rc.reverseTree(probs + kAlign - 1, 4);
            }
        }
        m_rep[0] = dist;
        if (dist == 0xFFFFFFFFu) {
            m_endMarkerMet = true;
            m_endMarkerPosition = pos;
            m_position = std::max(pos, m_target);
            return;
        }
    } else {
        if (!rc.bit(probs[kIsRepG0 + state])) {
            if (!rc.bit(probs[kIsRep0Long + state * kPosStates + posState])) {
                m_state = state < 7 ? LzmaState::litShortRep : LzmaState::nonLitRep;
                const std::uint64_t d = m_rep[0];
                if (pos < d + 1 || pos + 1 > m_capacity || (m_dictionarySize > 0 && d >= m_dictionarySize))
                    failMatch();
                window[pos] = window[pos - d - 1];
                m_position = pos + 1;
                return;
            }
        } else {
            std::uint32_t dist;
            if (!rc.bit(probs[kIsRepG1 + state])) {
                dist = m_rep[1];
            } else {
                if (!rc.bit(probs[kIsRepG2 + state])) {
                    dist = m_rep[2];
                } else {
                    dist = m_rep[3];
                    m_rep[3] = m_rep[2];
                }
                m_rep[2] = m_rep[1];
            }
            m_rep[1] = m_rep[0];
            m_rep[0] = dist;
        }
        len = rc.length(probs + kRepLen, posState);
        m_state = state < 7 ? LzmaState::litLongRep : LzmaState::nonLitRep;
    }

    const std::size_t length = len + 2;
    const std::uint64_t d = m_rep[0];
    if (pos < d + 1 || pos + length > m_capacity || (m_dictionarySize > 0 && d >= m_dictionarySize))
        failMatch();
    std::uint8_t* out = window + pos;
    const std::uint8_t* from = out - d - 1;
    if (d == 0) {
        std::memset(out, *from, length);
    } else if (d < length) {
        for (std::size_t i = 0; i < length; ++i)
            out[i] = from[i];
    } else {
        std::memcpy(out, from, length);
    }
    m_position = pos + length;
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
