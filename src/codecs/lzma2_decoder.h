#pragma once

#include "codecs/byte_stream.h"
#include "codecs/byte_writer.h"
#include "codecs/lzma_decoder.h"
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace codecs {

// What the LZMA2 chunks of one XZ input share: the LZMA decoder whose window is the dictionary,
// the two flags of the current block and the slot for the first failure met.
struct Lzma2Context {
    LzmaDecoder lzma;
    bool needDictionaryReset = true;
    bool needProperties = true;
    std::string error;

    // Keeps the first message only; returns false for the caller to return.
    bool recordXzError(const std::string& message)
    {
        if (error.empty())
            error = message;
        return false;
    }
};

// Decodes LZMA2 chunks up to the end-of-data control byte. True at that byte; false with a
// recorded failure. Raises "Truncated LZMA2 uncompressed chunk" and the LZMA decoder's errors.
bool decodeLzma2Data(Lzma2Context& context, ByteInputStream& input, OutputSink& sink, std::uint64_t dictionarySize);

// One chunk: true at the end of the data, false on a recorded failure, nothing to go on.
std::optional<bool> decodeLzma2Chunk(Lzma2Context& context, ByteInputStream& input, OutputSink& sink,
                                     std::uint64_t dictionarySize);

// Reads the window's n bytes into the LZMA window at its position and returns them there (valid
// until the LZMA window next changes).
std::span<const std::uint8_t> copyUncompressedChunk(LzmaDecoder& decoder, ByteInputStream& window, std::size_t n);

}  // namespace codecs
