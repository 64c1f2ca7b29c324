#include "codecs/xz_encoder.h"

#include "codecs/byte_writer.h"
#include "codecs/codec_exception.h"
#include <array>
#include <string>

namespace codecs {

namespace {

constexpr std::array<std::uint8_t, 6> kStreamMagic = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr std::array<std::uint8_t, 2> kFooterMagic = {'Y', 'Z'};
constexpr std::uint8_t kLzma2FilterId = 0x21;
constexpr std::uint8_t kChunkWithReset = 0x01;
constexpr std::uint8_t kChunkWithoutReset = 0x02;
constexpr std::uint8_t kEndOfData = 0x00;

void writeCrc32Of(ByteWriter& out, std::span<const std::uint8_t> bytes)
{
    out.writeUint32LE(updateCrc32(bytes));
}

}  // namespace

XzEncoder::XzEncoder(ByteSink& downstream, XZCheck check)
    : EncoderSink(downstream)
    , m_check(check)
{
}

std::unique_ptr<XzEncoder> newXzEncoder(ByteSink& downstream)
{
    return std::make_unique<XzEncoder>(downstream, XZCheck::Crc64);
}

void XzEncoder::consumeInput()
{
    while (pending().size() > kChunkSize - 1)
        writeChunk(kChunkSize);
}

void XzEncoder::finishStream()
{
    if (!pending().empty())
        writeChunk(pending().size());
    writeStreamHeaderOnce();
    if (m_blockStarted) {
        outputWriter().writeByte(kEndOfData);
        m_blockDataSize += 1;
        finishBlock();
    }
    writeIndexAndFooter();
    outputWriter().flush();
}

void XzEncoder::writeChunk(std::size_t count)
{
    writeStreamHeaderOnce();
    writeBlockHeaderOnce();

    const auto data = pending().first(count);
    switch (m_check) {
    case XZCheck::None:
        break;
    case XZCheck::Crc32:
        m_crc32 = updateCrc32(data, m_crc32);
        break;
    case XZCheck::Crc64:
        m_crc64.update(data);
        break;
    case XZCheck::Sha256:
        m_sha256.update(data);
        break;
    }

    EncoderOutputWriter& out = outputWriter();
    out.writeByte(m_blockUncompressedSize == 0 ? kChunkWithReset : kChunkWithoutReset);
    out.writeByte(static_cast<std::uint8_t>((count - 1) >> 8));
    out.writeByte(static_cast<std::uint8_t>(count - 1));
    out.writeBytes(data);

    m_blockDataSize += count + 3;
    m_blockUncompressedSize += count;
    advanceInput(count);
}

void XzEncoder::writeStreamHeaderOnce()
{
    if (m_streamHeaderWritten)
        return;
    m_streamHeaderWritten = true;
    EncoderOutputWriter& out = outputWriter();
    out.writeBytes(kStreamMagic);
    const std::array<std::uint8_t, 2> flags = {0x00, xzCheckId(m_check)};
    out.writeBytes(flags);
    writeCrc32Of(out, flags);
}

void XzEncoder::writeBlockHeaderOnce()
{
    if (m_blockStarted)
        return;
    GrowableByteBuffer filterProperties(16);
    filterProperties.writeByte(kLzma2FilterId);
    filterProperties.writeByte(1);
    filterProperties.writeByte(lzma2DictionarySizeProperty(kDictionarySize));

    // Size byte and flags, the filter, padding to a multiple of 4, then the CRC-32.
    const std::size_t headerLength = (2 + filterProperties.length() + 4 + 3) / 4 * 4;
    GrowableByteBuffer header(headerLength);
    header.writeByte(static_cast<std::uint8_t>(headerLength / 4 - 1));
    header.writeByte(0x00);  // one filter, no compressed or uncompressed size fields
    header.writeBytes(filterProperties.takeBytes());
    while (header.length() < headerLength - 4)
        header.writeByte(0);
    writeCrc32Of(header, header.takeBytes());

    outputWriter().writeBytes(header.takeBytes());
    m_blockHeaderSize = header.length();
    m_blockStarted = true;
}

void XzEncoder::finishBlock()
{
    EncoderOutputWriter& out = outputWriter();
    for (std::uint64_t size = m_blockHeaderSize + m_blockDataSize; size % 4 != 0; ++size)
        out.writeByte(0);
    switch (m_check) {
    case XZCheck::None:
        break;
    case XZCheck::Crc32:
        out.writeUint32LE(m_crc32);
        break;
    case XZCheck::Crc64:
        out.writeBytes(m_crc64.bytes());
        break;
    case XZCheck::Sha256:
        out.writeBytes(m_sha256.finish());
        break;
    }
    m_indexRecords.emplace_back(m_blockHeaderSize + m_blockDataSize + xzCheckSize(m_check), m_blockUncompressedSize);
}

void XzEncoder::writeIndexAndFooter()
{
    GrowableByteBuffer index(64);
    index.writeByte(0x00);
    index.writeBytes(xzVarint(m_indexRecords.size()));
    for (const auto& [unpaddedSize, uncompressedSize] : m_indexRecords) {
        index.writeBytes(xzVarint(unpaddedSize));
        index.writeBytes(xzVarint(uncompressedSize));
    }
    while (index.length() % 4 != 0)
        index.writeByte(0);
    EncoderOutputWriter& out = outputWriter();
    out.writeBytes(index.takeBytes());
    writeCrc32Of(out, index.takeBytes());

    GrowableByteBuffer footer(6);
    footer.writeUint32LE(static_cast<std::uint32_t>((index.length() + 4) / 4 - 1));
    footer.writeByte(0x00);
    footer.writeByte(xzCheckId(m_check));
    writeCrc32Of(out, footer.takeBytes());
    out.writeBytes(footer.takeBytes());
    out.writeBytes(kFooterMagic);
}

std::uint8_t lzma2DictionarySizeProperty(std::uint64_t dictionarySize)
{
    std::uint64_t value = dictionarySize;
    int halvings = 0;
    while (value % 2 == 0 && value > 3) {
        value /= 2;
        ++halvings;
    }
    if ((value != 2 && value != 3) || halvings < 11 || halvings > 30)
        throw CodecException("Invalid dictionary size " + std::to_string(dictionarySize));
    return static_cast<std::uint8_t>(2 * (halvings - 11) + (value == 3 ? 1 : 0));
}

std::vector<std::uint8_t> xzVarint(std::uint64_t value)
{
    std::vector<std::uint8_t> out;
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

}  // namespace codecs
