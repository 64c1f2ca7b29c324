#pragma once

#include "codecs/sink.h"
#include "codecs/zstd_parameters.h"
#include "codecs/zstd_window.h"
#include "codecs/zstd_xxhash.h"
#include <cstdint>
#include <memory>

namespace codecs {

class ByteSink;
class ByteSource;
class ByteWriter;

// Streaming Zstandard encoder: one frame, with the content size and the content checksum, for
// exactly `contentSize` bytes added in any chunking.
class ZstdEncoder final : public EncoderSink {
public:
    // Use newZstdEncoder, which checks the arguments.
    ZstdEncoder(ByteSink& downstream, std::int64_t contentSize, int level);

    const ZstdParameters& parameters() const { return m_parameters; }
    std::int64_t contentSize() const { return m_contentSize; }
    int level() const { return m_level; }

protected:
    void consumeInput() override;
    void finishStream() override;

private:
    void appendInput(std::size_t count);
    void writeFrameHeaderOnce();
    void compressBufferedBlocks(bool last);

    std::int64_t m_contentSize;
    int m_level;
    ZstdParameters m_parameters;
    bool m_headerWritten = false;
    Xxh64 m_contentChecksum;
    std::unique_ptr<ZstdWindow> m_window;
};

// The encoder for a content of `contentSize` bytes at `level` (-131072..22, 0 meaning 3).
std::unique_ptr<ZstdEncoder> newZstdEncoder(ByteSink& sink, std::int64_t contentSize, int level);

// The frame header; sizes up to 4,294,967,294 take 4 bytes, larger ones 8.
void writeFrameHeader(ByteWriter& out, std::int64_t contentSize, bool singleSegment, bool checksum, int windowLog);

// One frame for an entry of exactly `length` bytes read from `source`, without a checksum.
void compressZstdEntry(ByteSource& source, std::int64_t length, int level, ByteWriter& out);

// Raises the refusal for strategies whose match finders this encoder does not have.
void requireBuiltStrategy(const ZstdParameters& parameters);

}  // namespace codecs
