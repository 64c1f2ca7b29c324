#include "codecs/bzip2_encoder.h"

#include "codecs/byte_writer.h"
#include "codecs/codec_exception.h"
#include <algorithm>

namespace codecs {

namespace {

constexpr const char* kUncodableBlock = "bzip2: a block could not be coded";

}  // namespace

Bzip2BlockCompressor::Bzip2BlockCompressor(Bzip2BlockCoder coder)
    : m_coder(coder)
{
}

Bzip2BlockCompressor::~Bzip2BlockCompressor() = default;

void Bzip2BlockCompressor::begin(std::int64_t sizeHint, ByteWriter& out)
{
    m_bits.emplace(out);
    for (const std::uint8_t byte : {'B', 'Z', 'h', '9'})
        m_bits->writeBits(8, byte);

    std::size_t size = kFullSizing;
    if (sizeHint >= 0) {
        // The largest block the run-length stage can make from sizeHint bytes.
        const std::uint64_t hint = static_cast<std::uint64_t>(sizeHint);
        const std::uint64_t largest = hint + hint / 4 + 64;
        if (largest < kFullSizing)
            size = static_cast<std::size_t>(largest);
    }
    m_workingSize = size;
    m_block.reset(size + kBzip2Overshoot);
    m_work = std::make_unique<Bzip2CodingWork>(size);
    m_combinedCrc = 0;
    resetBlock();
}

void Bzip2BlockCompressor::writeRun()
{
    const auto value = static_cast<std::uint8_t>(m_runByte);
    const int length = m_runLength;
    const std::size_t stored = length < 4 ? std::size_t(length) : 5;
    if (m_blockLength + stored > m_workingSize)
        growToFullSizing();
    m_blockCrc.update(value, static_cast<std::size_t>(length));
    m_inUse[value] = true;
    std::uint8_t* out = m_block.data() + m_blockLength;
    for (int i = 0; i < std::min(length, 4); ++i)
        *out++ = value;
    if (length >= 4) {
        const auto extra = static_cast<std::uint8_t>(length - 4);
        m_inUse[extra] = true;
        *out++ = extra;
    }
    m_blockLength += stored;
}

void Bzip2BlockCompressor::growToFullSizing()
{
    if (!m_work)
        throw StateError("bzip2: a byte was added before the stream began");
    // A size hint shorter than the content: move to the arrays of a full block, keeping the
    // block so far. The coded bytes do not depend on the sizing.
    Bzip2Array<std::uint8_t> block;
    block.reset(kFullSizing + kBzip2Overshoot);
    std::copy(m_block.begin(), m_block.begin() + m_blockLength, block.begin());
    m_block = std::move(block);
    m_workingSize = kFullSizing;
    m_work->resize(kFullSizing);
}

void Bzip2BlockCompressor::resetBlock()
{
    m_inUse = {};
    m_blockLength = 0;
    m_blockCrc.reset();
    m_runByte = -1;
    m_runLength = 0;
}

bool Bzip2BlockCompressor::endBlock()
{
    if (!m_bits)
        throw StateError("bzip2: the stream has not begun");
    if (m_blockLength == 0 && m_runByte < 0)
        return true;
    if (m_runByte >= 0) {
        writeRun();
        m_runByte = -1;
        m_runLength = 0;
    }
    Bzip2Block block;
    block.bytes = m_block.data();
    block.length = static_cast<std::int32_t>(m_blockLength);
    block.inUse = &m_inUse;
    block.crc = m_blockCrc.finalValue();
    if (!m_coder(block, *m_work, *m_bits))
        return false;
    m_combinedCrc = ((m_combinedCrc << 1) | (m_combinedCrc >> 31)) ^ block.crc;
    resetBlock();
    return true;
}

void Bzip2BlockCompressor::endStream()
{
    if (!endBlock())
        throw CodecException(kUncodableBlock);
    for (const std::uint8_t byte : {0x17, 0x72, 0x45, 0x38, 0x50, 0x90})
        m_bits->writeBits(8, byte);
    m_bits->writeBits(32, m_combinedCrc);
    m_bits->padToByte();
}

Bzip2Encoder::Bzip2Encoder(ByteSink& downstream, Bzip2BlockCoder coder)
    : EncoderSink(downstream)
    , m_compressor(coder)
{
}

std::unique_ptr<Bzip2Encoder> newBzip2Encoder(ByteSink& downstream)
{
    return std::make_unique<Bzip2Encoder>(downstream);
}

void Bzip2Encoder::startOnce()
{
    if (m_started)
        return;
    m_started = true;
    m_compressor.begin(-1, outputWriter());
}

void Bzip2Encoder::consumeInput()
{
    startOnce();
    while (!pending().empty()) {
        const auto input = pending();
        std::size_t taken = 0;
        while (taken < input.size()) {
            m_compressor.addByte(input[taken++]);
            if (m_compressor.isBlockFull())
                break;
        }
        advanceInput(taken);
        if (m_compressor.isBlockFull() && !m_compressor.endBlock())
            throw CodecException(kUncodableBlock);
    }
}

void Bzip2Encoder::finishStream()
{
    startOnce();
    if (!m_compressor.endBlock())
        throw CodecException(kUncodableBlock);
    m_compressor.endStream();
    outputWriter().flush();
}

}  // namespace codecs
