#include "codecs/lzma2_decoder.h"

#include "codecs/codec_exception.h"
#include <cstring>

namespace codecs {

bool decodeLzma2Data(Lzma2Context& context, ByteInputStream& input, OutputSink& sink, std::uint64_t dictionarySize)
{
    context.needDictionaryReset = true;
    context.needProperties = true;
    while (!input.atEnd()) {
        if (const std::optional<bool> done = decodeLzma2Chunk(context, input, sink, dictionarySize))
            return *done;
    }
    return context.recordXzError("LZMA2 data ended without an end marker");
}

std::span<const std::uint8_t> copyUncompressedChunk(LzmaDecoder& decoder, ByteInputStream& window, std::size_t n)
{
    if (window.remaining() < static_cast<std::int64_t>(n))
        throw CodecFormatException("Truncated LZMA2 uncompressed chunk");
    decoder.ensureWindowCapacity(n);
    const std::size_t at = decoder.windowPosition();
    std::uint8_t* const into = decoder.windowData() + at;
    // Straight into the dictionary, with no copy on the way.
    if (n > 0 && window.read(std::span<std::uint8_t>(into, n)) < n)
        throw CodecFormatException("Truncated LZMA2 uncompressed chunk");
    decoder.setWindowPosition(at + n);
    return {into, n};
}

std::optional<bool> decodeLzma2Chunk(Lzma2Context& context, ByteInputStream& input, OutputSink& sink,
                                     std::uint64_t dictionarySize)
{
    LzmaDecoder& lzma = context.lzma;
    const unsigned control = input.readByte();
    const unsigned resetMode = (control >> 5) & 3;
    if (control != 0) {
        const bool resetsDictionary = control == 0x01 || (control >= 0x80 && resetMode == 3);
        if (context.needDictionaryReset && !resetsDictionary)
            return context.recordXzError("The first LZMA2 chunk does not reset the dictionary");
        context.needDictionaryReset = false;
        if (resetsDictionary)
            context.needProperties = true;
    }
    const std::int64_t needed = control == 0 ? 0 : control < 0x80 ? 2 : control < 0xC0 ? 5 : 6;
    if (input.remaining() < needed)
        return context.recordXzError("Truncated LZMA2 chunk");

    if (control >= 0x80) {
        if (resetMode < 2 && context.needProperties)
            return context.recordXzError("LZMA2 chunk does not set new properties after a dictionary reset");
        const unsigned unpackedLow = static_cast<unsigned>(input.readByte()) << 8 | input.readByte();
        const unsigned packedField = static_cast<unsigned>(input.readByte()) << 8 | input.readByte();
        std::optional<int> lc, lp, pb;
        if (resetMode >= 2) {
            const int b = input.readByte();
            if (b > 224)
                return context.recordXzError("Invalid LZMA properties byte");
            lc = b % 9;
            lp = (b / 9) % 5;
            pb = b / 45;
            if (*lc + *lp > 4)
                return context.recordXzError("Invalid LZMA literal context and position bits");
            context.needProperties = false;
        }
        if (resetMode >= 1)
            lzma.resetLzma(pb, lp, lc, resetMode == 3);
        const auto first = input.peekStream(1);
        if (first->atEnd() || first->readByte() != 0)
            return context.recordXzError("LZMA2 range coder does not start with 0");
        const std::int64_t unpacked = static_cast<std::int64_t>((control & 0x1Fu) << 16 | unpackedLow) + 1;
        const std::int64_t packed = static_cast<std::int64_t>(packedField) + 1;
        const auto window = input.readStream(packed);
        lzma.decodeLzma(*window, unpacked, sink);
        if (lzma.endMarkerMet() || lzma.rangeCode() != 0)
            return context.recordXzError("LZMA data is corrupt");
        lzma.slideWindow(dictionarySize);
        return std::nullopt;
    }
    if (control == 0x00) {
        lzma.resetLzma(std::nullopt, std::nullopt, std::nullopt, true);
        return true;
    }
    if (control == 0x01)
        lzma.resetLzma(std::nullopt, std::nullopt, std::nullopt, true);
    if (control <= 0x02) {
        const std::size_t size = (static_cast<std::size_t>(input.readByte()) << 8 | input.readByte()) + 1;
        const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(input.remaining()));
        const auto window = input.readStream(static_cast<std::int64_t>(n));
        sink.writeBytes(copyUncompressedChunk(lzma, *window, n));
        lzma.slideWindow(dictionarySize);
        if (n < size)
            return context.recordXzError("Truncated LZMA2 chunk");
        return std::nullopt;
    }
    return context.recordXzError("Unknown LZMA2 control code " + std::to_string(control));
}

}  // namespace codecs
