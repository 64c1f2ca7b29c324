#include "codecs/zstd_block_splitter.h"

#include "codecs/byte_writer.h"
#include "codecs/zstd_code_bits.h"
#include "codecs/zstd_fse.h"
#include "codecs/zstd_huffman.h"

namespace codecs {
namespace {

struct LiteralRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The literals of sequences [first, end); a range that ends with the last sequence also takes
// the block's trailing literals.
LiteralRange literalRangeOf(const ZstdSequenceStore& store, std::size_t first, std::size_t end)
{
    LiteralRange range;
    for (std::size_t i = 0; i < first; ++i)
        range.start += store.sequences[i].literalLength;
    range.end = range.start;
    for (std::size_t i = first; i < end; ++i)
        range.end += store.sequences[i].literalLength;
    if (end == store.sequenceCount)
        range.end = store.literalCount;
    return range;
}

std::size_t estimateLiterals(std::uint8_t* scratch, const ZstdSequenceStore& store, LiteralsEncoderState& state,
                             LiteralRange range)
{
    const std::size_t n = range.end - range.start;
    if (n <= 63)
        return n;
    const std::uint32_t largest = countLiteralBytes(store.literals.data() + range.start, n, state.byteCounts.data(),
                                                    state.countScratch.data());
    if (largest == n)
        return 1;
    if (largest <= (n >> 7) + 4)
        return n;
    std::int64_t previousBits = -1;
    if (state.previousAvailable)
        previousBits = huffmanEncodedSize(*state.previousTable, state.byteCounts.data());
    HuffmanTable& next = *state.nextTable;
    if (!buildHuffmanTable(next, state.byteCounts.data(), n))
        return n;
    const int description = writeHuffmanTableDescription(next, scratch, 0);
    if (description < 0)
        return n;
    const std::int64_t newBits = huffmanEncodedSize(next, state.byteCounts.data());
    if (newBits < 0)
        return n;
    const auto d = static_cast<std::size_t>(description);
    const auto newBytes = static_cast<std::size_t>(newBits >> 3);
    const std::size_t jump = n >= 256 ? 6 : 0;
    const std::size_t header = 3 + (n > 1023 ? 1 : 0) + (n > 16383 ? 1 : 0);
    if (previousBits >= 0) {
        const auto previousBytes = static_cast<std::size_t>(previousBits >> 3);
        if (previousBytes < n && (d + newBytes >= previousBytes || d + 12 >= n))
            return previousBytes + jump + header;
    }
    if (d + newBytes < n)
        return d + newBytes + jump + header;
    return n;
}

struct StreamDefaults {
    const std::int16_t* distribution;
    int accuracyLog;
    int largestCode;
};

std::size_t estimateSequences(std::uint8_t* scratch, ZstdSequenceStore& store, SequenceEncoderState& state,
                              std::size_t first, std::size_t end)
{
    const std::size_t k = end - first;
    const std::size_t header = k <= 127 ? 2 : k <= 32511 ? 3 : 4;
    if (k == 0)
        return header;
    for (FseTableSlot& slot : state.slots) {
        slot.nextTableBuilt = false;
        slot.nextRepeatAvailable = slot.repeatAvailable;
    }
    state.literalLengthCounts.fill(0);
    state.offsetCounts.fill(0);
    state.matchLengthCounts.fill(0);
    std::uint64_t extraBits = 0;
    unsigned lastCodes[3] = {};
    for (std::size_t i = first; i < end; ++i) {
        const ZstdSequence& s = store.sequences[i];
        const unsigned ll = literalLengthCode(s.literalLength);
        const unsigned ml = matchLengthCode(s.matchLengthMinus3);
        const unsigned of = offsetCodeOf(s.offsetCode);
        ++state.literalLengthCounts[ll];
        ++state.matchLengthCounts[ml];
        ++state.offsetCounts[of];
        extraBits += kLiteralLengthExtraBits[ll] + kMatchLengthExtraBits[ml] + of;
        lastCodes[0] = ll;
        lastCodes[1] = of;
        lastCodes[2] = ml;
    }
    const std::uint32_t* counts[3] = {state.literalLengthCounts.data(), state.offsetCounts.data(),
                                      state.matchLengthCounts.data()};
    const StreamDefaults defaults[3] = {{kLiteralLengthDefaultDistribution.data(), 6, 35},
                                        {kOffsetDefaultDistribution.data(), 5, 31},
                                        {kMatchLengthDefaultDistribution.data(), 6, 52}};
    std::size_t descriptions = 0;
    std::uint64_t bits = extraBits;
    for (int stream = 0; stream < 3; ++stream) {
        descriptions += detail::chooseSequenceTable(state, static_cast<SequenceStream>(stream), counts[stream], k,
                                                    lastCodes[stream], scratch + descriptions);
        int top = 0;
        for (int s = 0; s <= defaults[stream].largestCode; ++s)
            if (counts[stream][s] != 0)
                top = s;
        const FseTableSlot& slot = state.slots[static_cast<std::size_t>(stream)];
        switch (state.modes[static_cast<std::size_t>(stream)]) {
        case FseMode::Rle: break;
        case FseMode::Predefined:
            bits += predefinedTableCost(defaults[stream].distribution, defaults[stream].accuracyLog, counts[stream],
                                        top);
            break;
        case FseMode::Repeat:
        case FseMode::Compressed: {
            const FseEncodingTable& table = slot.nextTableBuilt ? slot.nextTable : slot.currentTable;
            const std::int64_t cost = repeatTableCost(table, counts[stream], top);
            bits += cost < 0 ? 10 * 8 * k : static_cast<std::uint64_t>(cost) / 256;
            break;
        }
        }
    }
    return header + descriptions + static_cast<std::size_t>(bits >> 3);
}

void examineRange(SequenceSplitter& splitter, std::uint8_t* scratch, ZstdSequenceStore& store,
                  LiteralsEncoderState& literals, SequenceEncoderState& sequences, std::size_t start, std::size_t end)
{
    if (end - start < SequenceSplitter::kMinSequencesToSplit || splitter.pointCount >= SequenceSplitter::kMaxSplitPoints)
        return;
    const std::size_t mid = (start + end) / 2;
    const std::size_t whole = estimateSubBlockSize(scratch, store, literals, sequences, start, end);
    const std::size_t first = estimateSubBlockSize(scratch, store, literals, sequences, start, mid);
    const std::size_t second = estimateSubBlockSize(scratch, store, literals, sequences, mid, end);
    if (first + second >= whole)
        return;
    examineRange(splitter, scratch, store, literals, sequences, start, mid);
    if (splitter.pointCount < SequenceSplitter::kMaxSplitPoints)
        splitter.points[splitter.pointCount++] = static_cast<std::uint32_t>(mid);
    examineRange(splitter, scratch, store, literals, sequences, mid, end);
}

void advanceView(ZstdRepeatOffsets& view, std::uint32_t stored, bool noLiterals)
{
    if (stored > 3) {
        view = {stored - 3, view[0], view[1]};
        return;
    }
    const std::uint32_t r = stored - 1 + (noLiterals ? 1 : 0);
    if (r == 0)
        return;
    const std::uint32_t selected = r == 3 ? view[0] - 1 : view[r];
    view = {selected, view[0], r >= 2 ? view[1] : view[2]};
}

std::uint32_t offsetInView(const ZstdRepeatOffsets& view, std::uint32_t stored, bool noLiterals)
{
    const std::uint32_t r = stored - 1 + (noLiterals ? 1 : 0);
    return r == 3 ? view[0] - 1 : view[r];
}

}  // namespace

namespace detail {

void resolvePartRepeatOffsets(ZstdSequence* sequences, std::size_t first, std::size_t end,
                              ZstdRepeatOffsets& decoderView, ZstdRepeatOffsets& finderView)
{
    for (std::size_t i = first; i < end; ++i) {
        ZstdSequence& s = sequences[i];
        const bool noLiterals = s.literalLength == 0;
        const std::uint32_t stored = s.offsetCode;
        if (stored <= 3) {
            const std::uint32_t meant = offsetInView(finderView, stored, noLiterals);
            if (offsetInView(decoderView, stored, noLiterals) != meant)
                s.offsetCode = meant + 3;
        }
        advanceView(decoderView, s.offsetCode, noLiterals);
        advanceView(finderView, stored, noLiterals);
    }
}

}  // namespace detail

std::size_t estimateSubBlockSize(std::uint8_t* scratch, ZstdSequenceStore& store, LiteralsEncoderState& literals,
                                 SequenceEncoderState& sequences, std::size_t first, std::size_t end)
{
    return estimateLiterals(scratch, store, literals, literalRangeOf(store, first, end)) +
           estimateSequences(scratch, store, sequences, first, end) + 3;
}

std::size_t deriveBlockSplits(SequenceSplitter& splitter, std::uint8_t* scratch, ZstdSequenceStore& store,
                              LiteralsEncoderState& literals, SequenceEncoderState& sequences)
{
    splitter.pointCount = 0;
    const std::size_t n = store.sequenceCount;
    if (n <= 4)
        return 0;
    examineRange(splitter, scratch, store, literals, sequences, 0, n);
    splitter.points[splitter.pointCount] = static_cast<std::uint32_t>(n);
    return splitter.pointCount;
}

std::size_t compressSplitBlock(ZstdBlockContext& context, ZstdWindowView buffer, std::uint32_t blockStart,
                               std::uint32_t blockSize, ByteWriter& out, bool lastBlock,
                               ZstdRepeatOffsets& repeatOffsets, bool isFirstBlock, const SequenceSplitter& splitter,
                               const ZstdRepeatOffsets& savedOffsets)
{
    ZstdSequenceStore& store = context.store;
    ZstdRepeatOffsets decoderView = savedOffsets;
    ZstdRepeatOffsets finderView = savedOffsets;
    std::size_t written = 0;
    std::size_t first = 0;
    std::size_t literalStart = 0;
    std::uint32_t position = blockStart;
    const std::uint32_t blockEnd = blockStart + blockSize;
    for (std::size_t part = 0; part <= splitter.pointCount; ++part) {
        const std::size_t end = splitter.points[part];
        const bool isLastPart = part == splitter.pointCount;
        std::size_t literalCount = 0;
        std::size_t matchBytes = 0;
        for (std::size_t i = first; i < end; ++i) {
            literalCount += store.sequences[i].literalLength;
            matchBytes += store.sequences[i].matchLengthMinus3 + 3;
        }
        const std::size_t literalEnd = isLastPart ? store.literalCount : literalStart + literalCount;
        const auto partSize = isLastPart ? blockEnd - position : static_cast<std::uint32_t>(literalCount + matchBytes);
        const ZstdRepeatOffsets savedDecoderView = decoderView;
        detail::resolvePartRepeatOffsets(store.sequences.data(), first, end, decoderView, finderView);
        const std::size_t size =
            compressBlockBody(context, buffer, position, partSize, first, end, literalStart, literalEnd, isFirstBlock);
        const bool lastFlag = lastBlock && isLastPart;
        if (size == 1) {
            decoderView = savedDecoderView;
            writeBlockHeader(out, lastFlag, ZstdBlockType::Rle, partSize);
            out.writeByte(buffer.data[position]);
            written += 4;
        } else if (size == 0) {
            decoderView = savedDecoderView;
            writeBlockHeader(out, lastFlag, ZstdBlockType::Raw, partSize);
            out.writeBytes({buffer.data + position, partSize});
            written += 3 + partSize;
        } else {
            writeBlockHeader(out, lastFlag, ZstdBlockType::Compressed, static_cast<std::uint32_t>(size));
            out.writeBytes({context.entropyBuffer.data(), size});
            commitSequenceTables(context.sequences);
            commitLiterals(context.literals);
            written += 3 + size;
        }
        position += partSize;
        literalStart = literalEnd;
        first = end;
    }
    repeatOffsets = decoderView;
    return written;
}

std::size_t compressBlockInParts(ZstdBlockContext& context, ZstdWindowView buffer, std::uint32_t blockStart,
                                 std::uint32_t blockEnd, ByteWriter& out, bool lastBlock,
                                 ZstdRepeatOffsets& repeatOffsets, bool isFirstBlock,
                                 const ZstdRepeatOffsets& savedOffsets)
{
    SequenceSplitter splitter;
    if (deriveBlockSplits(splitter, context.entropyBuffer.data(), context.store, context.literals,
                          context.sequences) == 0)
        return 0;
    return compressSplitBlock(context, buffer, blockStart, blockEnd - blockStart, out, lastBlock, repeatOffsets,
                              isFirstBlock, splitter, savedOffsets);
}

}  // namespace codecs
