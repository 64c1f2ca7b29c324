#include "codecs/entry_compressor.h"

#include "codecs/bzip2_decoder.h"
#include "codecs/bzip2_encoder.h"
#include "codecs/codec_exception.h"
#include "codecs/xz_decoder.h"
#include "codecs/xz_encoder.h"
#include "codecs/zstd_decoder.h"
#include "test_bytes.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

Bytes xzOneShot(const Bytes& content)
{
    MemoryInputStream input(content);
    MemoryOutputBuffer out;
    xzStoredOneShot(input, out);
    EXPECT_EQ(input.position(), 0);
    return out.bytes().toVector();
}

template <typename Encoder>
Bytes byteAtATime(const Bytes& content, Encoder&& makeEncoder)
{
    CollectingSink sink;
    auto encoder = makeEncoder(sink);
    for (const std::uint8_t byte : content)
        encoder->add(std::span(&byte, 1));
    encoder->close();
    return sink.joined();
}

TEST(EntryCompressor, StoredXzIsTheXzEncodersStream)
{
    for (const std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 100000u, 200000u}) {
        SCOPED_TRACE(size);
        const Bytes content = randomBytes(size, size + 1);
        const Bytes stream = xzOneShot(content);
        EXPECT_EQ(stream, byteAtATime(content, [](ByteSink& sink) { return std::make_unique<XzEncoder>(sink, XZCheck::Crc64); }));
        MemoryInputStream input(stream);
        MemoryOutputBuffer decoded;
        decodeXz(XzDecoderOptions{}, input, decoded);
        EXPECT_EQ(decoded.bytes().toVector(), content);
    }
    EXPECT_EQ(xzOneShot({}).size(), 32u);
}

TEST(EntryCompressor, StoredXzChunksAndIndex)
{
    const Bytes stream = xzOneShot(textBytes(100000, 2));
    // Header 12, block header 12, then the chunks.
    EXPECT_EQ(stream[24], 0x01);
    EXPECT_EQ((stream[25] << 8 | stream[26]) + 1, 65536);
    const std::size_t second = 24 + 3 + 65536;
    EXPECT_EQ(stream[second], 0x02);
    EXPECT_EQ((stream[second + 1] << 8 | stream[second + 2]) + 1, 34464);
    const std::size_t endMarker = second + 3 + 34464;
    EXPECT_EQ(stream[endMarker], 0x00);
    const std::size_t unpadded = 12 + (endMarker + 1 - 24) + 8;
    std::size_t index = endMarker + 1;
    while (index % 4 != 0)
        ++index;
    index += 8;
    ASSERT_EQ(stream[index], 0x00);
    ASSERT_EQ(stream[index + 1], 0x01);
    MemoryInputStream vli(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(index) + 2, stream.end()));
    EXPECT_EQ(detail::readXzVli(vli), static_cast<std::int64_t>(unpadded));
    EXPECT_EQ(detail::readXzVli(vli), 100000);
}

TEST(EntryCompressor, Bzip2IsTheEncodersStream)
{
    for (const std::size_t size : {0u, 1u, 5000u, 1000000u}) {
        SCOPED_TRACE(size);
        const Bytes content = size == 1000000 ? Bytes(size, 'a') : textBytes(size, 9);
        MemoryInputStream input(content);
        MemoryOutputBuffer out;
        bzip2OneShot(input, out);
        const Bytes stream = out.bytes().toVector();
        if (size < 1000000) {
            EXPECT_EQ(stream, byteAtATime(content, [](ByteSink& sink) { return newBzip2Encoder(sink); }));
        }
        Bzip2Decoder decoder;
        MemoryInputStream back(stream);
        MemoryOutputBuffer decoded;
        EXPECT_TRUE(decodeBzip2(decoder, back, decoded));
        EXPECT_EQ(decoded.bytes().toVector(), content);
    }
}

TEST(EntryCompressor, ZstdFrames)
{
    MemoryInputStream empty(Bytes{});
    MemoryOutputBuffer emptyOut;
    zstdOneShot(empty, emptyOut);
    const Bytes emptyFrame = emptyOut.bytes().toVector();
    ASSERT_GE(emptyFrame.size(), 8u);
    EXPECT_EQ(Bytes(emptyFrame.end() - 3, emptyFrame.end()), (Bytes{0x01, 0x00, 0x00}));

    MemoryInputStream ten(textBytes(10, 1));
    MemoryOutputBuffer tenOut;
    zstdOneShot(ten, tenOut);
    const ZstdFrameHeader header = readZstdFrameHeader(tenOut.bytes().span(), ZstdDecoder::kDefaultWindowLimit);
    EXPECT_EQ(header.windowSize, 10);  // single segment: the window is the content
    EXPECT_EQ(header.contentSize, 10);
    EXPECT_FALSE(header.hasChecksum);

    for (const std::size_t size : {0u, 10u, 300000u}) {
        const Bytes content = textBytes(size, 4);
        MemoryInputStream input(content);
        MemoryOutputBuffer out;
        zstdOneShot(input, out, 3);
        MemoryInputStream back(out.bytes());
        MemoryOutputBuffer decoded;
        decodeZstd(ZstdDecoder{}, back, decoded);
        EXPECT_EQ(decoded.bytes().toVector(), content);
    }
}

// A stream that announces more bytes than it gives, like a file that shrinks while it is read.
class ShrinkingStream final : public ByteInputStream {
public:
    explicit ShrinkingStream(Bytes bytes)
        : m_inner(std::move(bytes))
    {
    }
    std::int64_t position() const override { return m_inner.position(); }
    std::int64_t remaining() override { return m_inner.remaining() + 100; }
    std::uint8_t readByte() override { return m_inner.readByte(); }
    std::unique_ptr<ByteInputStream> subStream(std::int64_t p, std::int64_t n) override { return m_inner.subStream(p, n); }
    void seek(std::int64_t p) override { m_inner.seek(p); }
    std::size_t read(std::span<std::uint8_t> into) override { return m_inner.read(into); }
    SharedBytes toBytes() override { return m_inner.toBytes(); }
    using ByteInputStream::read;

protected:
    std::uint64_t readFixed(int) override { throw RangeError("position", 0, 0, 0); }

private:
    MemoryInputStream m_inner;
};

TEST(EntryCompressor, ZstdInputThatEndsEarly)
{
    ShrinkingStream input(textBytes(1000, 3));
    MemoryOutputBuffer out;
    try {
        zstdOneShot(input, out);
        ADD_FAILURE() << "no failure";
    } catch (const CodecFormatException& e) {
        EXPECT_STREQ(e.what(), "zstd: the input ended 100 bytes early");
    }
}

}  // namespace
}  // namespace codecs::test
