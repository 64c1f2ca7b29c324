#pragma once

#include "codecs/bzip2_block_coder.h"
#include "codecs/checksums.h"
#include "codecs/sink.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace codecs {

class ByteSink;
class ByteWriter;

// Codes one filled block; bzip2CodeBlock unless a test swaps it.
using Bzip2BlockCoder = bool (*)(const Bzip2Block& block, Bzip2CodingWork& work, Bzip2BitWriter& out);

// The state of one bzip2 stream at level 9: the first run-length stage, the block being filled,
// the CRCs and the bit writer. A caller begins the stream, adds bytes one at a time, ends the
// block whenever isBlockFull() says so, and ends the stream.
class Bzip2BlockCompressor {
public:
    // Run-length output that ends a block; a final run may take it up to kBlockCapacity + 5.
    static constexpr std::size_t kBlockCapacity = 100000 * 9 - 19;
    static constexpr std::size_t kFullSizing = 900000;

    explicit Bzip2BlockCompressor(Bzip2BlockCoder coder = bzip2CodeBlock);
    ~Bzip2BlockCompressor();

    // Writes the stream header to `out` and sizes the working arrays from the expected input
    // length (-1 when unknown). The hint is advisory: longer input grows the arrays.
    void begin(std::int64_t sizeHint, ByteWriter& out);

    void addByte(std::uint8_t value)
    {
        if (value != m_runByte && m_runLength == 1) {
            storeByte(static_cast<std::uint8_t>(m_runByte));
            m_runByte = value;
        } else if (value == m_runByte && m_runLength < 255) {
            ++m_runLength;
        } else {
            if (m_runByte >= 0)
                writeRun();
            m_runByte = value;
            m_runLength = 1;
        }
    }
    bool isBlockFull() const { return m_blockLength >= kBlockCapacity; }
    // Codes the block, if it holds anything. False when it could not be coded; the block and
    // the stream CRC are then left as they were.
    [[nodiscard]] bool endBlock();
    // Ends the last block and writes the trailer. Throws CodecException when the block cannot
    // be coded.
    void endStream();

    // Bytes the working arrays are sized for.
    std::size_t workingSize() const { return m_workingSize; }
    // Run-length output of the current block.
    std::size_t blockLength() const { return m_blockLength; }

private:
    void storeByte(std::uint8_t value)
    {
        if (m_blockLength >= m_workingSize)
            growToFullSizing();
        m_blockCrc.update(value);
        m_inUse[value] = true;
        m_block[m_blockLength++] = value;
    }
    void writeRun();
    void growToFullSizing();
    void resetBlock();

    Bzip2BlockCoder m_coder;
    std::optional<Bzip2BitWriter> m_bits;
    std::size_t m_workingSize = 0;
    Bzip2Array<std::uint8_t> m_block;
    std::size_t m_blockLength = 0;
    std::array<bool, 256> m_inUse{};
    // The byte of the run being counted, -1 for none.
    int m_runByte = -1;
    int m_runLength = 0;
    Bzip2Crc m_blockCrc;
    std::uint32_t m_combinedCrc = 0;
    std::unique_ptr<Bzip2CodingWork> m_work;
};

// The bzip2 encoder of zip entries: a stream at level 9 that codes each block as it fills.
class Bzip2Encoder final : public EncoderSink {
public:
    explicit Bzip2Encoder(ByteSink& downstream, Bzip2BlockCoder coder = bzip2CodeBlock);

protected:
    void consumeInput() override;
    void finishStream() override;

private:
    void startOnce();

    Bzip2BlockCompressor m_compressor;
    bool m_started = false;
};

std::unique_ptr<Bzip2Encoder> newBzip2Encoder(ByteSink& downstream);

}  // namespace codecs
