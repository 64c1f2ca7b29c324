#include "codecs/zstd_literals.h"

#include "codecs/zstd_parameters.h"
#include <algorithm>
#include <cstring>
#include <utility>

namespace codecs {
namespace {

enum LiteralsType : std::uint32_t { kRaw = 0, kRle = 1, kCompressed = 2, kTreeless = 3 };

void writeLE(std::uint8_t* out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t writeRawOrRleHeader(std::uint8_t* out, LiteralsType type, std::size_t n)
{
    if (n <= 31) {
        out[0] = static_cast<std::uint8_t>(type | (n << 3));
        return 1;
    }
    if (n <= 4095) {
        writeLE(out, type | (1u << 2) | (n << 4), 2);
        return 2;
    }
    writeLE(out, type | (3u << 2) | (std::uint64_t{n} << 4), 3);
    return 3;
}

std::size_t writeRaw(std::uint8_t* out, const std::uint8_t* literals, std::size_t start, std::size_t end)
{
    const std::size_t n = end - start;
    const std::size_t header = writeRawOrRleHeader(out, kRaw, n);
    if (n > 0)
        std::memcpy(out + header, literals + start, n);
    return header + n;
}

std::size_t writeRle(std::uint8_t* out, std::uint8_t value, std::size_t n)
{
    const std::size_t header = writeRawOrRleHeader(out, kRle, n);
    out[header] = value;
    return header + 1;
}

std::size_t compressedHeaderSize(std::size_t n) { return n <= 1023 ? 3 : n <= 16383 ? 4 : 5; }

void writeCompressedHeader(std::uint8_t* out, LiteralsType type, std::size_t n, std::size_t compressed)
{
    switch (compressedHeaderSize(n)) {
    case 3: {
        const std::uint64_t format = n < 256 ? 0 : 1;
        writeLE(out, type | (format << 2) | (std::uint64_t{n} << 4) | (std::uint64_t{compressed} << 14), 3);
        break;
    }
    case 4:
        writeLE(out, type | (2u << 2) | (std::uint64_t{n} << 4) | (std::uint64_t{compressed} << 18), 4);
        break;
    default:
        writeLE(out, type | (3u << 2) | (std::uint64_t{n} << 4) | (std::uint64_t{compressed} << 22), 5);
        break;
    }
}

std::uint32_t largestCount(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t counts[256] = {};
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < length; ++i)
        largest = std::max(largest, ++counts[data[i]]);
    return largest;
}

}  // namespace

LiteralsEncoderState::LiteralsEncoderState(const ZstdParameters& parameters)
    : previousTable(std::make_unique<HuffmanTable>()),
      nextTable(std::make_unique<HuffmanTable>()),
      minLiteralsToCompress(parameters.minLiteralsToCompress()),
      literalCompressionDisabled(parameters.literalCompressionDisabled()),
      minGainShift(parameters.minGainShift()),
      preferPreviousForSmall(parameters.preferPreviousForSmall())
{
    previousTable->searchTableLog = nextTable->searchTableLog = parameters.searchHuffmanTableLog();
}

std::uint32_t countLiteralBytes(const std::uint8_t* data, std::size_t length, std::uint32_t* counts,
                                std::uint32_t* scratch)
{
    std::fill(scratch, scratch + 4 * 256, 0u);
    std::uint32_t* c0 = scratch;
    std::uint32_t* c1 = scratch + 256;
    std::uint32_t* c2 = scratch + 512;
    std::uint32_t* c3 = scratch + 768;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        ++c0[word & 0xFF];
        ++c1[(word >> 8) & 0xFF];
        ++c2[(word >> 16) & 0xFF];
        ++c3[(word >> 24) & 0xFF];
        ++c0[(word >> 32) & 0xFF];
        ++c1[(word >> 40) & 0xFF];
        ++c2[(word >> 48) & 0xFF];
        ++c3[word >> 56];
    }
    for (; i < length; ++i)
        ++c0[data[i]];
    std::uint32_t largest = 0;
    for (int s = 0; s < 256; ++s) {
        counts[s] = c0[s] + c1[s] + c2[s] + c3[s];
        largest = std::max(largest, counts[s]);
    }
    return largest;
}

std::size_t compressLiterals(LiteralsEncoderState& state, std::uint8_t* out, std::size_t position,
                             const std::uint8_t* literals, std::size_t start, std::size_t end,
                             bool suspectIncompressible)
{
    state.newTableUsed = false;
    state.nextAvailable = state.previousAvailable;
    std::uint8_t* const section = out + position;
    const std::size_t n = end - start;

    if (state.literalCompressionDisabled || n < static_cast<std::size_t>(state.minLiteralsToCompress))
        return writeRaw(section, literals, start, end);

    if (suspectIncompressible && n >= 40960) {
        const std::uint32_t sample = largestCount(literals + start, 4096) + largestCount(literals + end - 4096, 4096);
        if (sample <= 68)
            return writeRaw(section, literals, start, end);
    }

    const std::uint32_t largest =
        countLiteralBytes(literals + start, n, state.byteCounts.data(), state.countScratch.data());
    if (largest == n)
        return writeRle(section, literals[start], n);
    if (largest <= (n >> 7) + 4)
        return writeRaw(section, literals, start, end);

    const std::size_t headerSize = compressedHeaderSize(n);
    const std::size_t minGain = (n >> state.minGainShift) + 2;
    std::int64_t previousBits = -1;
    if (state.previousAvailable)
        previousBits = huffmanEncodedSize(*state.previousTable, state.byteCounts.data());
    const bool previousUsable = previousBits >= 0;

    auto tryPrevious = [&]() -> std::size_t {
        const int streams =
            huffmanCompressLiterals(*state.previousTable, section, headerSize, literals, start, end);
        if (streams < 0 || static_cast<std::size_t>(streams) + minGain >= n)
            return writeRaw(section, literals, start, end);
        writeCompressedHeader(section, kTreeless, n, static_cast<std::size_t>(streams));
        return headerSize + static_cast<std::size_t>(streams);
    };

    if (state.preferPreviousForSmall && n <= 1024 && previousUsable)
        return tryPrevious();

    HuffmanTable& next = *state.nextTable;
    if (!buildHuffmanTable(next, state.byteCounts.data(), n))
        return writeRaw(section, literals, start, end);
    const int description = writeHuffmanTableDescription(next, section, headerSize);
    if (description < 0)
        return writeRaw(section, literals, start, end);
    const std::size_t descriptionSize = static_cast<std::size_t>(description);

    if (previousUsable) {
        const std::int64_t newBits = huffmanEncodedSize(next, state.byteCounts.data());
        if (descriptionSize + 12 >= n ||
            static_cast<std::int64_t>(descriptionSize) + (newBits >> 3) >= (previousBits >> 3))
            return tryPrevious();
    }
    if (descriptionSize + 12 >= n)
        return writeRaw(section, literals, start, end);

    const int streams = huffmanCompressLiterals(next, section, headerSize + descriptionSize, literals, start, end);
    if (streams < 0 || descriptionSize + static_cast<std::size_t>(streams) + minGain >= n)
        return writeRaw(section, literals, start, end);
    const std::size_t compressed = descriptionSize + static_cast<std::size_t>(streams);
    writeCompressedHeader(section, kCompressed, n, compressed);
    state.newTableUsed = true;
    state.nextAvailable = true;
    return headerSize + compressed;
}

void commitLiterals(LiteralsEncoderState& state)
{
    if (state.newTableUsed)
        std::swap(state.previousTable, state.nextTable);
    state.previousAvailable = state.nextAvailable;
}

}  // namespace codecs
