#include "codecs/zstd_block.h"

#include "codecs/byte_writer.h"
#include <algorithm>
#include <cstring>

namespace codecs {
namespace {

// Worst case of a body: raw literals, and every sequence with full extra bits and states.
std::size_t entropyBufferFor(const ZstdParameters& p)
{
    const std::size_t worst = static_cast<std::size_t>(p.literalBufferSize()) +
                              static_cast<std::size_t>(p.sequenceCapacity()) * 12 + 1024;
    return std::max(static_cast<std::size_t>(p.entropyBufferSize()), worst);
}

}  // namespace

ZstdBlockContext::ZstdBlockContext(const ZstdParameters& p)
    : parameters(p),
      matchState(p),
      store(p),
      literals(p),
      sequences(p),
      entropyBuffer(entropyBufferFor(p)),
      minGainShift(p.minGainShift()),
      longDistanceMatching(p.longDistanceMatching()),
      sequenceSplitting(p.sequenceSplitting())
{
}

void writeBlockHeader(ByteWriter& out, bool lastBlock, ZstdBlockType type, std::uint32_t size)
{
    const std::uint32_t value = std::uint32_t{lastBlock} | (static_cast<std::uint32_t>(type) << 1) | (size << 3);
    out.writeByte(static_cast<std::uint8_t>(value));
    out.writeByte(static_cast<std::uint8_t>(value >> 8));
    out.writeByte(static_cast<std::uint8_t>(value >> 16));
}

bool isSingleByteRun(const std::uint8_t* buffer, std::size_t start, std::size_t end)
{
    if (start >= end)
        return true;
    const std::uint8_t first = buffer[start];
    const std::uint64_t pattern = 0x0101010101010101ull * first;
    std::size_t i = start;
    for (; i + 8 <= end; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, buffer + i, 8);
        if (word != pattern)
            return false;
    }
    for (; i < end; ++i) {
        if (buffer[i] != first)
            return false;
    }
    return true;
}

std::size_t compressBlockBody(ZstdBlockContext& context, ZstdWindowView buffer, std::uint32_t blockStart,
                              std::uint32_t blockSize, std::size_t firstSequence, std::size_t lastSequence,
                              std::size_t firstLiteral, std::size_t lastLiteral, bool isFirstBlock)
{
    const std::size_t sequenceCount = lastSequence - firstSequence;
    const std::size_t literalCount = lastLiteral - firstLiteral;
    const bool suspectIncompressible = sequenceCount == 0 || literalCount / sequenceCount >= 20;
    std::uint8_t* out = context.entropyBuffer.data();
    std::size_t size = compressLiterals(context.literals, out, 0, context.store.literals.data(), firstLiteral,
                                        lastLiteral, suspectIncompressible);
    size += writeSequencesSection(context.sequences, out, size, context.store, firstSequence, lastSequence);
    if (!detail::blockBodyPaysOff(size, blockSize, context.minGainShift))
        size = 0;
    if (!isFirstBlock && size < 25 && blockSize > 1 && isSingleByteRun(buffer.data, blockStart, blockStart + blockSize))
        return 1;
    return size;
}

std::size_t compressBlock(ZstdBlockContext& context, ZstdWindowView buffer, std::uint32_t blockStart,
                          std::uint32_t blockEnd, std::uint32_t lowLimit, ByteWriter& out, bool lastBlock,
                          ZstdRepeatOffsets& repeatOffsets)
{
    const bool isFirstBlock = context.isFirstBlock;
    context.isFirstBlock = false;
    if (blockStart == blockEnd) {
        writeBlockHeader(out, lastBlock, ZstdBlockType::Raw, 0);
        return 3;
    }
    const ZstdRepeatOffsets saved = repeatOffsets;
    // FIXME: long-distance candidates and sequence-level splitting come with the optimal
    // strategies; both flags stay false for every strategy the encoder accepts.
    context.matchState.buildSequences(buffer, blockStart, blockEnd, lowLimit, context.store, repeatOffsets);

    const std::uint32_t blockSize = blockEnd - blockStart;
    const std::size_t size = compressBlockBody(context, buffer, blockStart, blockSize, 0, context.store.sequenceCount,
                                               0, context.store.literalCount, isFirstBlock);
    if (size == 1) {
        repeatOffsets = saved;
        writeBlockHeader(out, lastBlock, ZstdBlockType::Rle, blockSize);
        out.writeByte(buffer.data[blockStart]);
        return 4;
    }
    if (size == 0) {
        repeatOffsets = saved;
        writeBlockHeader(out, lastBlock, ZstdBlockType::Raw, blockSize);
        out.writeBytes({buffer.data + blockStart, blockSize});
        return 3 + blockSize;
    }
    writeBlockHeader(out, lastBlock, ZstdBlockType::Compressed, static_cast<std::uint32_t>(size));
    out.writeBytes({context.entropyBuffer.data(), size});
    commitSequenceTables(context.sequences);
    commitLiterals(context.literals);
    return 3 + size;
}

}  // namespace codecs
