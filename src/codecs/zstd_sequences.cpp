#include "codecs/zstd_sequences.h"

#include "codecs/detail/zstd_bit_writer.h"
#include "codecs/zstd_errors.h"
#include <algorithm>
#include <bit>

namespace codecs {

const std::array<std::int16_t, 36> kLiteralLengthDefaultDistribution = {
    4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
const std::array<std::int16_t, 53> kMatchLengthDefaultDistribution = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
const std::array<std::int16_t, 29> kOffsetDefaultDistribution = {
    1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

namespace {

constexpr std::uint32_t kLiteralLengthBase[36] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,   12,   13,   14,   15,    16,    18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr std::uint8_t kLiteralLengthExtra[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  1,
                                                  1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Bases of match length minus 3.
constexpr std::uint32_t kMatchLengthBase[53] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,  15,   16,   17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,  30,  31,  32,  34,   36,   38,
    40, 44, 48, 56, 64, 80, 96, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr std::uint8_t kMatchLengthExtra[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                                2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct StreamConstants {
    int largestCode;
    int maxTableLog;
    const std::int16_t* predefined;
    int accuracyLog;
    int predefinedLargest;
};

const StreamConstants kStreams[3] = {
    {35, 9, kLiteralLengthDefaultDistribution.data(), 6, 35},
    {31, 8, kOffsetDefaultDistribution.data(), 5, 28},
    {52, 9, kMatchLengthDefaultDistribution.data(), 6, 52},
};

constexpr std::uint64_t kImpossible = std::uint64_t{1} << 40;

}  // namespace

unsigned offsetCodeOf(std::uint32_t storedOffset) { return static_cast<unsigned>(std::bit_width(storedOffset)) - 1; }

SequenceEncoderState::SequenceEncoderState(const ZstdParameters& parameters)
    : matcherKind(parameters.matcherKind), slots{FseTableSlot(9, 36), FseTableSlot(8, 32), FseTableSlot(9, 53)}
{
}

namespace detail {

std::size_t chooseSequenceTable(SequenceEncoderState& state, SequenceStream stream, const std::uint32_t* counts,
                                std::size_t sequenceCount, unsigned lastSymbol, std::uint8_t* out)
{
    const StreamConstants& k = kStreams[stream];
    FseTableSlot& slot = state.slots[stream];
    const std::uint64_t n = sequenceCount;
    int top = 0;
    std::uint32_t mostFrequent = 0;
    int mostFrequentSymbol = 0;
    for (int s = 0; s <= k.largestCode; ++s) {
        if (counts[s] == 0)
            continue;
        top = s;
        if (counts[s] > mostFrequent) {
            mostFrequent = counts[s];
            mostFrequentSymbol = s;
        }
    }
    const bool predefinedAllowed = top <= k.predefinedLargest;
    slot.nextTableBuilt = false;
    slot.nextRepeatAvailable = false;

    FseMode mode;
    if (mostFrequent == n) {
        mode = predefinedAllowed && n <= 2 ? FseMode::Predefined : FseMode::Rle;
    } else if (state.matcherKind <= 2) {
        const std::uint64_t few = ((std::uint64_t{1} << k.accuracyLog) * static_cast<std::uint64_t>(9 - state.matcherKind)) >> 3;
        mode = predefinedAllowed && (n < few || mostFrequent < (n >> (k.accuracyLog - 1))) ? FseMode::Predefined
                                                                                           : FseMode::Compressed;
    } else {
        const std::uint64_t predefinedCost =
            predefinedAllowed ? predefinedTableCost(k.predefined, k.accuracyLog, counts, top) : kImpossible;
        std::uint64_t repeatCost = kImpossible;
        if (slot.repeatAvailable) {
            const std::int64_t cost = repeatTableCost(slot.currentTable, counts, top);
            if (cost >= 0)
                repeatCost = static_cast<std::uint64_t>(cost) / 256;
        }
        const int tableLog = fseOptimalTableLog(k.maxTableLog, n, top);
        const std::uint64_t newCost =
            entropyCost(counts, top, n) + 8 * fseHeaderCost(counts, n, top, tableLog, state.scratch);
        if (predefinedAllowed && predefinedCost <= repeatCost && predefinedCost <= newCost)
            mode = FseMode::Predefined;
        else if (newCost >= repeatCost)
            mode = FseMode::Repeat;
        else
            mode = FseMode::Compressed;
    }
    state.modes[stream] = mode;

    switch (mode) {
    case FseMode::Predefined:
        buildFseTable(slot.nextTable, k.predefined, k.predefinedLargest, k.accuracyLog, state.scratch);
        slot.nextTableBuilt = true;
        return 0;
    case FseMode::Rle:
        out[0] = static_cast<std::uint8_t>(mostFrequentSymbol);
        buildFseRleTable(slot.nextTable, mostFrequentSymbol, state.scratch);
        slot.nextTableBuilt = true;
        return 1;
    case FseMode::Repeat:
        slot.nextRepeatAvailable = true;
        return 0;
    case FseMode::Compressed:
        break;
    }

    const int tableLog = fseOptimalTableLog(k.maxTableLog, n, top);
    std::uint32_t* mutableCounts = const_cast<std::uint32_t*>(counts);
    std::uint64_t total = n;
    const bool lowerLast = counts[lastSymbol] > 1;
    if (lowerLast) {
        --mutableCounts[lastSymbol];
        --total;
    }
    const bool normalized =
        normalizeFseCounts(state.scratch.normalized.data(), counts, total, top, tableLog, total >= 2048);
    if (lowerLast)
        ++mutableCounts[lastSymbol];
    if (!normalized)
        throw ZstdSequencesEncoderException("One code takes every sequence");
    const std::size_t length = writeFseTableDescription(out, 0, state.scratch.normalized.data(), top, tableLog);
    buildFseTable(slot.nextTable, state.scratch.normalized.data(), top, tableLog, state.scratch);
    slot.nextTableBuilt = true;
    slot.nextRepeatAvailable = true;
    return length;
}

}  // namespace detail

std::size_t writeSequencesSection(SequenceEncoderState& state, std::uint8_t* out, std::size_t position,
                                  ZstdSequenceStore& store, std::size_t first, std::size_t last)
{
    for (FseTableSlot& slot : state.slots) {
        slot.nextTableBuilt = false;
        slot.nextRepeatAvailable = slot.repeatAvailable;
    }
    std::uint8_t* p = out + position;
    const std::size_t n = last - first;
    if (n <= 127) {
        *p++ = static_cast<std::uint8_t>(n);
    } else if (n <= 32511) {
        *p++ = static_cast<std::uint8_t>((n >> 8) + 128);
        *p++ = static_cast<std::uint8_t>(n & 255);
    } else {
        *p++ = 255;
        *p++ = static_cast<std::uint8_t>((n - 32512) & 255);
        *p++ = static_cast<std::uint8_t>((n - 32512) >> 8);
    }
    if (n == 0)
        return static_cast<std::size_t>(p - (out + position));

    state.literalLengthCounts.fill(0);
    state.offsetCounts.fill(0);
    state.matchLengthCounts.fill(0);
    ZstdSequence* const sequences = store.sequences.data();
    for (std::size_t i = first; i < last; ++i) {
        ZstdSequence& s = sequences[i];
        const unsigned ll = literalLengthCode(s.literalLength);
        const unsigned ml = matchLengthCode(s.matchLengthMinus3);
        const unsigned of = offsetCodeOf(s.offsetCode);
        s.codes = ll | (ml << 6) | (of << 12) | (unsigned{kLiteralLengthExtra[ll]} << 18) |
                  (unsigned{kMatchLengthExtra[ml]} << 23);
        ++state.literalLengthCounts[ll];
        ++state.matchLengthCounts[ml];
        ++state.offsetCounts[of];
    }
    const std::uint32_t lastCodes = sequences[last - 1].codes;
    std::uint8_t* const modeByte = p++;
    p += detail::chooseSequenceTable(state, kLiteralLengths, state.literalLengthCounts.data(), n, lastCodes & 63, p);
    p += detail::chooseSequenceTable(state, kOffsets, state.offsetCounts.data(), n, (lastCodes >> 12) & 63, p);
    p += detail::chooseSequenceTable(state, kMatchLengths, state.matchLengthCounts.data(), n, (lastCodes >> 6) & 63, p);
    *modeByte = static_cast<std::uint8_t>((static_cast<int>(state.modes[0]) << 6) |
                                          (static_cast<int>(state.modes[1]) << 4) |
                                          (static_cast<int>(state.modes[2]) << 2));

    auto tableOf = [&state](int stream) -> const FseEncodingTable& {
        const FseTableSlot& slot = state.slots[stream];
        return slot.nextTableBuilt ? slot.nextTable : slot.currentTable;
    };
    detail::ZstdBitWriter bits(p);
    FseEncoderState llState, ofState, mlState;
    auto writeExtras = [&bits](const ZstdSequence& s) __attribute__((always_inline)) {
        const unsigned ll = s.codes & 63;
        const unsigned ml = (s.codes >> 6) & 63;
        const unsigned of = (s.codes >> 12) & 63;
        const unsigned llBits = (s.codes >> 18) & 31;
        const unsigned mlBits = (s.codes >> 23) & 31;
        bits.add(s.literalLength - kLiteralLengthBase[ll], llBits);
        bits.add(s.matchLengthMinus3 - kMatchLengthBase[ml], mlBits);
        bits.add(s.offsetCode - (std::uint32_t{1} << of), of);
    };
    {
        const ZstdSequence& s = sequences[last - 1];
        mlState.init(tableOf(kMatchLengths), (s.codes >> 6) & 63);
        ofState.init(tableOf(kOffsets), (s.codes >> 12) & 63);
        llState.init(tableOf(kLiteralLengths), s.codes & 63);
        writeExtras(s);
    }
    // Two flushes without a branch at fixed points of each sequence, in place of a room check
    // before each of its six fields (whose outcome follows the data and is poorly predicted).
    // After a flush at most 7 bits are pending: the three states (at most 9 + 8 + 9 bits) and the
    // literal-length extra bits (at most 16) come to 49; after the second flush the match-length
    // (at most 16) and offset (at most 31) extra bits to 54.
    bits.flushWholeBytes();
    for (std::size_t i = last - 1; i > first; --i) {
        const ZstdSequence& s = sequences[i - 1];
        const unsigned ll = s.codes & 63;
        const unsigned ml = (s.codes >> 6) & 63;
        const unsigned of = (s.codes >> 12) & 63;
        ofState.encodeUnchecked(bits, of);
        mlState.encodeUnchecked(bits, ml);
        llState.encodeUnchecked(bits, ll);
        bits.addUnchecked(s.literalLength - kLiteralLengthBase[ll], (s.codes >> 18) & 31);
        bits.flushWholeBytes();
        bits.addUnchecked(s.matchLengthMinus3 - kMatchLengthBase[ml], (s.codes >> 23) & 31);
        bits.addUnchecked(s.offsetCode - (std::uint32_t{1} << of), of);
        bits.flushWholeBytes();
    }
    mlState.flush(bits);
    ofState.flush(bits);
    llState.flush(bits);
    p += bits.finish();
    return static_cast<std::size_t>(p - (out + position));
}

void commitSequenceTables(SequenceEncoderState& state)
{
    for (FseTableSlot& slot : state.slots) {
        if (slot.nextTableBuilt)
            std::swap(slot.currentTable, slot.nextTable);
        slot.repeatAvailable = slot.nextRepeatAvailable;
    }
}

}  // namespace codecs
