#pragma once

#include "codecs/byte_stream.h"
#include "codecs/byte_writer.h"
#include "codecs/lzma2_decoder.h"
#include <cstdint>
#include <optional>
#include <vector>

namespace codecs {

struct XzDecoderOptions {
    // The largest LZMA2 dictionary accepted (256 MiB); it bounds the window's memory.
    std::uint64_t maxDictionarySize = 268435456;
};

// One block's entry in the stream index.
struct XzBlockRecord {
    std::int64_t unpaddedSize = 0;
    std::int64_t uncompressedSize = 0;
};

// The state of one decodeXz call.
struct XzDecoder : Lzma2Context {
    explicit XzDecoder(const XzDecoderOptions& options)
        : maxDictionarySize(options.maxDictionarySize)
    {
    }

    int checkType = 0;
    std::vector<XzBlockRecord> blocks;
    std::int64_t streamStart = 0;

    std::optional<std::int64_t> compressedSize;
    std::optional<std::int64_t> uncompressedSize;
    std::uint64_t blockDictionarySize = 0;
    bool hasX86 = false;
    std::uint32_t x86StartOffset = 0;

    std::uint64_t maxDictionarySize;
};

// Decodes every .xz stream of the input, from its position to its end, into the sink. Failures
// raise CodecFormatException (SizeLimitException for a dictionary above the limit) with a message
// beginning "Invalid XZ archive: ".
void decodeXz(const XzDecoderOptions& options, ByteInputStream& input, OutputSink& sink);

namespace detail {
// A variable-length integer of the .xz format; -1 when it is invalid or cut short.
std::int64_t readXzVli(ByteInputStream& input);
}  // namespace detail

}  // namespace codecs
