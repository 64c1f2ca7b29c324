// The sequences section of compressed zstd blocks: FSE tables and the execution of sequences.

#include "codecs/zstd_dec_internal.h"
#include "codecs/zstd_fse.h"
#include "codecs/zstd_sequences.h"
#include <algorithm>
#include <type_traits>

namespace codecs::detail {

namespace {

struct KindInfo {
    int largestSymbol;
    int largestLog;
    std::uint32_t tableStart;
    std::uint32_t predefinedStart;
    std::uint32_t predefinedLog;
    unsigned modeShift;
};

constexpr KindInfo kKinds[3] = {
    {35, 9, 0, 1280, 6, 6},
    {31, 8, 512, 1344, 5, 4},
    {52, 9, 768, 1376, 6, 2},
};

struct Baselines {
    std::uint32_t literalLength[36];
    std::uint8_t literalLengthBits[36];
    std::uint32_t matchLength[53];
    std::uint8_t matchLengthBits[53];
};

constexpr Baselines makeBaselines()
{
    Baselines b{};
    constexpr std::uint8_t llBits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                         1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint32_t base = 0;
    for (int i = 0; i < 36; ++i) {
        b.literalLength[i] = base;
        b.literalLengthBits[i] = llBits[i];
        base += 1u << llBits[i];
    }
    constexpr std::uint8_t mlBits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                         2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    base = 3;
    for (int i = 0; i < 53; ++i) {
        b.matchLength[i] = base;
        b.matchLengthBits[i] = mlBits[i];
        base += 1u << mlBits[i];
    }
    return b;
}

constexpr Baselines kBaselines = makeBaselines();

// The baseline and extra bits of a symbol, with no next state yet.
SequenceTableEntry symbolValue(int kind, unsigned symbol)
{
    SequenceTableEntry entry;
    if (kind == 0) {
        entry.baseline = kBaselines.literalLength[symbol];
        entry.extraBits = kBaselines.literalLengthBits[symbol];
    } else if (kind == 1) {
        entry.baseline = std::uint32_t{1} << symbol;
        entry.extraBits = static_cast<std::uint8_t>(symbol);
    } else {
        entry.baseline = kBaselines.matchLength[symbol];
        entry.extraBits = kBaselines.matchLengthBits[symbol];
    }
    return entry;
}

void buildSequenceTable(ZstdSequencesDecoder& state, std::uint32_t start, int kind, int lastSymbol, int accuracyLog)
{
    const int tableSize = 1 << accuracyLog;
    spreadForDecoding(state.counts.data(), lastSymbol, tableSize, state.spread.data(), state.nextState.data());
    // A symbol's value is the same in each of its states. Entries are put together as words
    // and stored whole: byte-wise writes of the fields each waited for the one before.
    static_assert(sizeof(SequenceTableEntry) == 8 && std::endian::native == std::endian::little);
    std::uint64_t values[53];
    for (int symbol = 0; symbol <= lastSymbol; ++symbol)
        values[symbol] = std::bit_cast<std::uint64_t>(symbolValue(kind, static_cast<unsigned>(symbol)));
    SequenceTableEntry* entries = state.store.data() + start;
    const std::uint8_t* spread = state.spread.data();
    std::uint16_t* next = state.nextState.data();
    const auto log = static_cast<unsigned>(accuracyLog);
    for (int u = 0; u < tableSize; ++u) {
        const unsigned symbol = spread[u];
        const std::uint32_t x = next[symbol]++;
        // x lies in [count, 2 * count), so it is never 0: the state takes the bits that bring it
        // back to the table.
        const unsigned bits = log - (31u - static_cast<unsigned>(std::countl_zero(x | 1u)));
        const std::uint64_t nextBase = (x << bits) - static_cast<std::uint32_t>(tableSize) + start;
        entries[u] = std::bit_cast<SequenceTableEntry>(values[symbol] | std::uint64_t{bits} << 40 | nextBase << 48);
    }
}

void buildPredefined(ZstdSequencesDecoder& state, int kind)
{
    const KindInfo& info = kKinds[kind];
    std::fill(state.counts.begin(), state.counts.end(), 0);
    const std::int16_t* distribution = kind == 0   ? kLiteralLengthDefaultDistribution.data()
                                       : kind == 1 ? kOffsetDefaultDistribution.data()
                                                   : kMatchLengthDefaultDistribution.data();
    const int last = kind == 0 ? 35 : kind == 1 ? 28 : 52;
    std::copy(distribution, distribution + last + 1, state.counts.begin());
    buildSequenceTable(state, info.predefinedStart, kind, last, static_cast<int>(info.predefinedLog));
}

// Offset codes from this one on stand for offsets of 2 MiB and more: history that has mostly left
// the core's own caches by the time a match copies it.
constexpr int kFarOffsetCode = 21;

// Whether at least one in sixteen of the offset table's states is for a far offset. `counts` are
// the table's normalised counts (-1 for a symbol below one state), `last` its last symbol.
bool weighsFarOffsets(const std::int16_t* counts, int last, int accuracyLog)
{
    int farStates = 0;
    for (int symbol = kFarOffsetCode; symbol <= last; ++symbol)
        farStates += counts[symbol] < 0 ? 1 : counts[symbol];
    return farStates * 16 >= 1 << accuracyLog;
}

// Copies a match of `length` bytes from `offset` bytes behind `dst`, in whole pieces that may
// write up to 31 bytes past its end.
[[gnu::always_inline]] inline void copyMatch(std::uint8_t* dst, std::size_t offset, std::size_t length)
{
    const std::uint8_t* src = dst - offset;
    if (offset >= 16) {
        std::memcpy(dst, src, 16);
        std::memcpy(dst + 16, src + 16, 16);
        for (std::size_t i = 32; i < length; i += 16)
            std::memcpy(dst + i, src + i, 16);
    } else if (offset >= 8) {
        for (std::size_t i = 0; i < length; i += 8)
            std::memcpy(dst + i, src + i, 8);
    } else {
        // A short period: spread it over 16 bytes, then lay that down at multiples of the period,
        // so that every piece starts in phase.
        std::uint8_t pattern[16] = {};
        for (std::size_t k = 0; k < offset; ++k)
            pattern[k] = src[k];
        for (std::size_t k = offset; k < 16; ++k)
            pattern[k] = pattern[k - offset];
        const std::size_t step = 16 - 16 % offset;
        for (std::size_t i = 0; i < length; i += step)
            std::memcpy(dst + i, pattern, 16);
    }
}

}  // namespace

void spreadForDecoding(const std::int16_t* counts, int lastSymbol, int tableSize, std::uint8_t* spread,
                       std::uint16_t* stateCounts)
{
    // The symbols below one state take the top positions; the others are laid out in order,
    // eight bytes at a time, then scattered by the step. The same placement as
    // spreadFseSymbols, with no loop per symbol in the scattering.
    std::uint8_t inOrder[512 + 8];
    std::size_t filled = 0;
    int highest = tableSize - 1;
    for (int symbol = 0; symbol <= lastSymbol; ++symbol) {
        if (counts[symbol] < 0) {
            if (highest < 0)
                throw ZstdFseException("Table spread did not return to its start");
            spread[highest--] = static_cast<std::uint8_t>(symbol);
            stateCounts[symbol] = 1;
            continue;
        }
        const std::uint64_t eight = 0x0101010101010101ull * static_cast<std::uint64_t>(symbol);
        const auto n = static_cast<std::size_t>(counts[symbol]);
        if (n > static_cast<std::size_t>(tableSize) - filled)
            throw ZstdFseException("Table spread did not return to its start");
        for (std::size_t i = 0; i < n; i += 8)
            std::memcpy(inOrder + filled + i, &eight, 8);
        filled += n;
        stateCounts[symbol] = static_cast<std::uint16_t>(n);
    }
    if (filled != static_cast<std::size_t>(highest + 1))
        throw ZstdFseException("Table spread did not return to its start");
    const std::size_t step = static_cast<std::size_t>((tableSize >> 1) + (tableSize >> 3) + 3);
    const std::size_t mask = static_cast<std::size_t>(tableSize) - 1;
    std::size_t position = 0;
    if (highest == tableSize - 1) {
        // No position is reserved, so the step never skips and visits every position once.
        for (std::size_t i = 0; i < filled; i += 2) {
            spread[position] = inOrder[i];
            spread[(position + step) & mask] = inOrder[i + 1];
            position = (position + 2 * step) & mask;
        }
        return;
    }
    const auto top = static_cast<std::size_t>(highest);
    for (std::size_t i = 0; i < filled; ++i) {
        spread[position] = inOrder[i];
        do {
            position = (position + step) & mask;
        } while (position > top);
    }
    if (position != 0)
        throw ZstdFseException("Table spread did not return to its start");
}

ZstdSequencesDecoder::ZstdSequencesDecoder()
{
    for (int kind = 0; kind < 3; ++kind)
        buildPredefined(*this, kind);
}

std::size_t readFseTableDescription(const std::uint8_t* bytes, std::size_t start, std::size_t end,
                                    std::int16_t* counts, int largestSymbol, int largestLog, int& lastSymbol,
                                    int& accuracyLog)
{
    if (start >= end)
        throw ZstdFseException("Table description is empty");
    const std::size_t size = end - start;
    const std::uint8_t* data = bytes + start;
    accuracyLog = (data[0] & 0xF) + 5;
    if (accuracyLog > largestLog)
        throw ZstdFseException("Accuracy log " + std::to_string(accuracyLog) + " exceeds the " +
                               std::to_string(largestLog) + " allowed here");
    std::uint64_t bitPos = 4;
    // At most 10 bits at a time; bits past the data read as 0.
    auto peek = [&](unsigned n) {
        const std::size_t byte = static_cast<std::size_t>(bitPos >> 3);
        std::uint32_t word = 0;
        if (byte + 4 <= size) {
            word = loadLE32(data + byte);
        } else {
            for (std::size_t i = 0; byte + i < size && i < 4; ++i)
                word |= static_cast<std::uint32_t>(data[byte + i]) << (8 * i);
        }
        return (word >> (bitPos & 7)) & ((1u << n) - 1);
    };
    int remaining = (1 << accuracyLog) + 1;
    int threshold = 1 << accuracyLog;
    int nbBits = accuracyLog + 1;
    int symbol = 0;
    bool previousZero = false;
    while (remaining > 1 && symbol <= largestSymbol) {
        if (previousZero) {
            bool past = false;
            for (;;) {
                const int repeat = static_cast<int>(peek(2));
                bitPos += 2;
                if (symbol + repeat > largestSymbol + 1)
                    throw ZstdFseException("Zero run runs past the last symbol");
                for (int i = 0; i < repeat; ++i)
                    counts[symbol++] = 0;
                if (repeat != 3)
                    break;
            }
            if (symbol > largestSymbol)
                past = true;
            if (past)
                break;
        }
        const int max = (2 * threshold - 1) - remaining;
        int value;
        const int low = static_cast<int>(peek(static_cast<unsigned>(nbBits - 1)));
        if (low < max) {
            value = low;
            bitPos += static_cast<unsigned>(nbBits - 1);
        } else {
            value = static_cast<int>(peek(static_cast<unsigned>(nbBits)));
            if (value >= threshold)
                value -= max;
            bitPos += static_cast<unsigned>(nbBits);
        }
        const int probability = value - 1;
        remaining -= probability < 0 ? -probability : probability;
        if (remaining < 0)
            throw ZstdFseException("Probabilities overshoot the table size");
        counts[symbol++] = static_cast<std::int16_t>(probability);
        previousZero = probability == 0;
        while (remaining >= 1 && remaining < threshold) {
            --nbBits;
            threshold >>= 1;
        }
    }
    if (remaining != 1)
        throw ZstdFseException("Probabilities do not add up to the table size");
    const std::uint64_t used = (bitPos + 7) / 8;
    if (used > size)
        throw ZstdFseException("Table description is truncated");
    lastSymbol = symbol - 1;
    return static_cast<std::size_t>(used);
}

void decodeSequences(ZstdSequencesDecoder& state, const std::uint8_t* content, std::size_t start, std::size_t end,
                     const ZstdLiteralsDecoder& literals, ZstdOutputWindow& window,
                     std::array<std::uint32_t, 3>& repeatOffsets)
{
    std::uint8_t* buffer = window.buffer.get();
    const std::size_t blockStart = window.fill;
    const std::size_t blockLimit = blockStart + window.blockMaximum;
    const std::uint8_t* literalBase = literals.literals;
    const std::size_t literalCount = literals.literalCount;

    if (start >= end)
        throw ZstdSequencesException("Sequences section is empty");
    const std::uint8_t* p = content + start;
    const std::size_t available = end - start;
    std::size_t pos = 0;
    std::size_t count;
    const unsigned b0 = p[0];
    if (b0 == 0) {
        count = 0;
        pos = 1;
    } else if (b0 < 128) {
        count = b0;
        pos = 1;
    } else if (b0 < 255) {
        if (available < 2)
            throw ZstdSequencesException("Sequence count is truncated");
        count = ((b0 - 128) << 8) + p[1];
        pos = 2;
    } else {
        if (available < 3)
            throw ZstdSequencesException("Sequence count is truncated");
        count = p[1] + (static_cast<std::size_t>(p[2]) << 8) + 0x7F00;
        pos = 3;
    }
    if (count == 0) {
        if (pos != available)
            throw ZstdSequencesException("Extraneous data present in the sequences section");
        if (literalCount > window.blockMaximum)
            throw ZstdSequencesException("Block output is larger than a block");
        if (literalCount > 0)
            std::memmove(buffer + blockStart, literalBase, literalCount);
        window.fill = blockStart + literalCount;
        return;
    }
    if (pos >= available)
        throw ZstdSequencesException("Compression modes byte is missing");
    const unsigned modes = p[pos++];
    if (modes & 3)
        throw ZstdSequencesException("Reserved bits in the compression modes");
    for (int kind = 0; kind < 3; ++kind) {
        const KindInfo& info = kKinds[kind];
        const unsigned mode = (modes >> info.modeShift) & 3;
        if (mode == 0) {
            state.tableStart[kind] = info.predefinedStart;
            state.accuracyLog[kind] = info.predefinedLog;
            state.mode[kind] = 1;
            if (kind == 1)
                state.farOffsets = weighsFarOffsets(kOffsetDefaultDistribution.data(),
                                                    static_cast<int>(kOffsetDefaultDistribution.size()) - 1,
                                                    static_cast<int>(info.predefinedLog));
        } else if (mode == 1) {
            if (pos >= available)
                throw ZstdSequencesException("RLE table symbol is missing");
            const unsigned symbol = p[pos++];
            if (static_cast<int>(symbol) > info.largestSymbol)
                throw ZstdSequencesException("RLE table symbol " + std::to_string(symbol) + " is too large");
            SequenceTableEntry entry = symbolValue(kind, symbol);
            entry.nextBase = static_cast<std::uint16_t>(info.tableStart);
            state.store[info.tableStart] = entry;
            state.tableStart[kind] = info.tableStart;
            state.accuracyLog[kind] = 0;
            state.mode[kind] = 2;
            if (kind == 1)
                state.farOffsets = static_cast<int>(symbol) >= kFarOffsetCode;
        } else if (mode == 2) {
            int lastSymbol = 0;
            int log = 0;
            std::fill(state.counts.begin(), state.counts.end(), 0);
            pos += readFseTableDescription(p, pos, available, state.counts.data(), info.largestSymbol, info.largestLog,
                                           lastSymbol, log);
            buildSequenceTable(state, info.tableStart, kind, lastSymbol, log);
            if (kind == 1)
                state.farOffsets = weighsFarOffsets(state.counts.data(), lastSymbol, log);
            state.tableStart[kind] = info.tableStart;
            state.accuracyLog[kind] = static_cast<std::uint32_t>(log);
            state.mode[kind] = 2;
        } else if (state.mode[kind] == 0) {
            throw ZstdSequencesException("Repeat mode with no table to repeat");
        }
    }
    if (pos >= available)
        throw ZstdSequencesException("Sequence bitstream is missing");
    const std::uint8_t* stream = p + pos;
    const std::size_t streamSize = available - pos;
    ReverseBitReader reader;
    if (!reader.init(stream, streamSize))
        throw ZstdSequencesException("Bitstream ends in a zero byte");

    const SequenceTableEntry* store = state.store.data();
    std::uint32_t llState = state.tableStart[0] + static_cast<std::uint32_t>(reader.read(state.accuracyLog[0]));
    std::uint32_t ofState = state.tableStart[1] + static_cast<std::uint32_t>(reader.read(state.accuracyLog[1]));
    reader.reload();
    std::uint32_t mlState = state.tableStart[2] + static_cast<std::uint32_t>(reader.read(state.accuracyLog[2]));

    std::uint32_t rep0 = repeatOffsets[0];
    std::uint32_t rep1 = repeatOffsets[1];
    std::uint32_t rep2 = repeatOffsets[2];
    std::size_t out = blockStart;
    std::size_t literalUsed = 0;
    // Where the output of the sequences decoded so far ends, to aim the prefetch of the match ahead.
    std::size_t decodedOut = blockStart;
    const std::size_t previousLength = window.previousCycleLength;

    // Sequences are decoded a few ahead of their execution, so that the history a match copies
    // from is on its way into the cache by the time the copy runs.
    constexpr std::size_t kAhead = 16;
    struct Pending {
        std::size_t literalLength;
        std::size_t matchLength;
        std::size_t offset;
    };
    Pending pending[kAhead];

    auto execute = [&](const Pending& sequence) __attribute__((always_inline)) {
        const std::size_t literalLength = sequence.literalLength;
        const std::size_t length = sequence.matchLength;
        const std::size_t offset = sequence.offset;
        // One branch for both bounds: neither is ever passed by a sound stream.
        if ((out + literalLength + length > blockLimit) | (literalUsed + literalLength > literalCount)) [[unlikely]]
            throw ZstdSequencesException("Sequences ran past the block");
        // Literals and matches are copied in whole pieces that may run up to 31 bytes past their
        // end: the output stops at the block's limit and the staged literals begin 64 bytes after
        // it, and the window keeps room behind the literals as well.
        std::uint8_t* dst = buffer + out;
        const std::uint8_t* literal = literalBase + literalUsed;
        // Most runs are a few bytes and take one piece, so that fewer stores are in flight when
        // the match right after reads what they wrote; long ones (raw literals of data that does
        // not compress) stay in pieces too, as a call to memcpy for each cost more than its copy.
        std::memcpy(dst, literal, 16);
        if (literalLength > 16) [[unlikely]] {
            for (std::size_t i = 16; i < literalLength; i += 32) {
                std::memcpy(dst + i, literal + i, 16);
                std::memcpy(dst + i + 16, literal + i + 16, 16);
            }
        }
        literalUsed += literalLength;
        out += literalLength;
        dst += literalLength;

        if (offset <= out) {
            copyMatch(dst, offset, length);
        } else {
            // The source lies in the previous cycle, behind what the current one has overwritten.
            const std::uint64_t back = offset - out;
            if (previousLength == 0 || back > previousLength || previousLength - back <= out)
                throw ZstdSequencesException("Match offset " + std::to_string(offset) +
                                             " reaches before the start of the output");
            // The source lies ahead of the destination there, so whole pieces can be copied; they
            // may read up to 15 bytes past the previous cycle, into the buffer's spare room.
            const std::size_t from = previousLength - static_cast<std::size_t>(back);
            const std::size_t head = std::min(length, previousLength - from);
            for (std::size_t i = 0; i < head; i += 16)
                std::memcpy(dst + i, buffer + from + i, 16);
            if (head < length)
                copyMatch(dst + head, out + head, length - head);
        }
        out += length;
    };

    // Turns an offset value into the offset and moves the repeat offsets.
    auto resolveOffset = [&](std::uint64_t offsetValue, std::uint64_t literalLength) __attribute__((always_inline)) -> std::size_t {
        if (offsetValue > 3) {
            const std::uint32_t offset = static_cast<std::uint32_t>(offsetValue - 3);
            rep2 = rep1;
            rep1 = rep0;
            rep0 = offset;
            return offset;
        }
        const unsigned index = static_cast<unsigned>(offsetValue) - (literalLength == 0 ? 0 : 1);
        std::uint32_t offset;
        if (index == 0)
            return rep0;
        if (index == 1) {
            offset = rep1;
        } else if (index == 2) {
            offset = rep2;
            rep2 = rep1;
        } else {
            if (rep0 == 1)
                throw ZstdSequencesException("Repeat offset underflows");
            offset = rep0 - 1u;
            rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = offset;
        return offset;
    };

    // One sequence's values and, with `updateStates`, the next states. The reader is the careful
    // one near the stream's start; with margin every reload is a plain one and reads need no
    // checks. Both read the same bits in the same order.
    auto decodeOne = [&](ReverseBitReader& bits, auto withMargin, bool updateStates, Pending& slot) __attribute__((always_inline)) {
        constexpr bool kMargin = decltype(withMargin)::value;
        auto reload = [&]() __attribute__((always_inline)) {
            if constexpr (kMargin)
                bits.reloadWithMargin();
            else
                bits.reload();
        };
        auto read = [&](unsigned count) __attribute__((always_inline)) {
            if constexpr (kMargin)
                return bits.readInContainer(count);
            else
                return bits.read(count);
        };
        if constexpr (!kMargin) {
            if (!bits.reload())
                throw ZstdSequencesException("Sequence bitstream was not fully consumed");
        } else {
            bits.reloadWithMargin();
        }
        const SequenceTableEntry& ofEntry = store[ofState];
        const SequenceTableEntry& mlEntry = store[mlState];
        const SequenceTableEntry& llEntry = store[llState];
        const unsigned ofBits = ofEntry.extraBits;
        const unsigned mlBits = mlEntry.extraBits;
        const unsigned llBits = llEntry.extraBits;
        const std::uint64_t offsetValue = ofEntry.baseline + read(ofBits);
        // A reload leaves at most 7 bits used; the careful reader reloads where the offset's 31
        // bits at most may have left too few for the lengths, a plain one only where they have.
        if (ofBits + mlBits + llBits > (kMargin ? 64 - 7 - 1 : 64 - 7 - 31))
            reload();
        const std::uint64_t matchLength = mlEntry.baseline + read(mlBits);
        const std::uint64_t literalLength = llEntry.baseline + read(llBits);
        const std::size_t offset = resolveOffset(offsetValue, literalLength);
        if (updateStates) {
            // With margin, the container is refilled only when the states' bits would run past
            // it: most sequences then take a single reload.
            if (!kMargin || bits.consumed() + llEntry.stateBits + mlEntry.stateBits + ofEntry.stateBits > 63)
                reload();
            llState = llEntry.nextBase + static_cast<std::uint32_t>(read(llEntry.stateBits));
            mlState = mlEntry.nextBase + static_cast<std::uint32_t>(read(mlEntry.stateBits));
            ofState = ofEntry.nextBase + static_cast<std::uint32_t>(read(ofEntry.stateBits));
        }
        slot.literalLength = static_cast<std::size_t>(literalLength);
        slot.matchLength = static_cast<std::size_t>(matchLength);
        slot.offset = offset;
    };

    // A sequence takes at most 89 bits; with this margin before the container all of its reloads
    // stay inside the stream.
    constexpr std::size_t kSequenceMargin = 24;
    std::size_t decoded = 0;
    std::size_t executed = 0;
    try {
        // States always index their own table: every next-state base plus its bits stays below
        // the table's end by construction.
        ReverseBitReader fast = reader;
        // Without far offsets to wait for, each sequence runs as soon as it is decoded: keeping
        // sequences in flight and prefetching their history would cost more than it saves.
        const bool ahead = state.farOffsets && window.windowSize > (std::int64_t{1} << kFarOffsetCode);
        while (!ahead) {
            // Every sequence but the last, which reads no next states, in batches that the
            // stream's margin holds: the reloads of B sequences move back at most
            // (64 + 89 B) / 8 bytes, which is less than 8 + 12 B, so the loop needs no test
            // of the margin.
            const std::size_t margin = fast.margin();
            std::size_t batch = std::min(count - 1 - decoded, margin > 8 ? (margin - 8) / 12 : 0);
            if (batch == 0)
                break;
            decoded += batch;
            executed += batch;
            do {
                // Not staged in the ring: its values stay in registers between decoding and copying.
                Pending now;
                decodeOne(fast, std::true_type{}, true, now);
                execute(now);
            } while (--batch > 0);
        }
        while (ahead && decoded < count && fast.hasMargin(kSequenceMargin)) {
            if (decoded - executed == kAhead)
                execute(pending[executed++ % kAhead]);
            Pending& next = pending[decoded % kAhead];
            decodeOne(fast, std::true_type{}, decoded + 1 < count, next);
            ++decoded;
            decodedOut += next.literalLength;
            // Two lines: the first 32 bytes a match copies may straddle a line boundary.
            const std::uint8_t* source = next.offset <= decodedOut
                ? buffer + decodedOut - next.offset
                : buffer + previousLength - (next.offset - decodedOut);
            __builtin_prefetch(source);
            __builtin_prefetch(source + 31);
            decodedOut += next.matchLength;
        }
        reader = fast;
        while (decoded < count) {
            if (decoded - executed == kAhead)
                execute(pending[executed++ % kAhead]);
            decodeOne(reader, std::false_type{}, decoded + 1 < count, pending[decoded % kAhead]);
            ++decoded;
        }
    } catch (const ZstdSequencesException&) {
        // The sequences before the one that failed run first, so the first fault in stream order
        // is the one reported.
        while (executed < decoded)
            execute(pending[executed++ % kAhead]);
        throw;
    }
    while (executed < decoded)
        execute(pending[executed++ % kAhead]);
    if (out > blockLimit || literalUsed > literalCount)
        throw ZstdSequencesException("Sequences ran past the block");
    reader.reload();
    if (!reader.finished())
        throw ZstdSequencesException("Sequence bitstream was not fully consumed");
    const std::size_t rest = literalCount - literalUsed;
    if (out + rest > blockLimit)
        throw ZstdSequencesException("Block output is larger than a block");
    if (rest > 0)
        std::memmove(buffer + out, literalBase + literalUsed, rest);
    out += rest;
    repeatOffsets = {rep0, rep1, rep2};
    window.fill = out;
}

}  // namespace codecs::detail
