#pragma once

#include "codecs/byte_stream.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace codecs {

// Inflates the input's remaining raw deflate data (no header, no trailer, 32 KiB window) into
// the sink, fed in steps of at most 64 KiB. Corrupt data, or data that ends before its final
// block, raises CodecFormatException "Invalid zlib data: ..."; output past maxOutputSize raises
// SizeLimitException and the write that crossed the limit never reaches the sink. Bytes after the
// final block are ignored.
void inflateToSink(ByteInputStream& input, OutputSink& sink, std::optional<std::int64_t> maxOutputSize = {});

// Inflates raw deflate data held in memory; with expectedSize, the output is capped at it.
SharedBytes inflateBytes(SharedBytes bytes, std::optional<std::int64_t> expectedSize = {});

// A raw deflate encoder whose compressed output goes to a sink. One encoder serves many streams:
// reset() starts the next one without allocating again.
class RawDeflater {
public:
    explicit RawDeflater(int level);
    ~RawDeflater();
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    // Starts a new stream written to `output`.
    void reset(OutputSink& output);
    void write(std::span<const std::uint8_t> data);
    // Writes the final block.
    void finish();
    int level() const { return m_level; }

private:
    void run(int flush);

    struct State;
    std::unique_ptr<State> m_state;
    OutputSink* m_output = nullptr;
    int m_level;
};

}  // namespace codecs
