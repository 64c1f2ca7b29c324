#include "codecs/xz_encoder.h"

#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "test_bytes.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

Bytes encodeXz(const Bytes& input, std::size_t chunkSize, XZCheck check = XZCheck::Crc64)
{
    CollectingSink out;
    XzEncoder encoder(out, check);
    for (std::size_t pos = 0; pos < input.size(); pos += chunkSize)
        encoder.add(std::span(input).subspan(pos, std::min(chunkSize, input.size() - pos)));
    encoder.close();
    EXPECT_EQ(out.closeCount, 1);
    return out.joined();
}

Bytes slice(const Bytes& bytes, std::size_t start, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
}

std::uint32_t readLE32(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t(bytes[at + 3]) << 24);
}

TEST(XzEncoder, EmptyInputIsHeaderEmptyIndexAndFooter)
{
    const Bytes stream = encodeXz({}, 1);
    ASSERT_EQ(stream.size(), 32u);
    EXPECT_EQ(slice(stream, 0, 8), (Bytes{0xFD, '7', 'z', 'X', 'Z', 0, 0, 4}));
    EXPECT_EQ(readLE32(stream, 8), updateCrc32(std::span(stream).subspan(6, 2)));
    EXPECT_EQ(slice(stream, 12, 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(readLE32(stream, 16), updateCrc32(std::span(stream).subspan(12, 4)));
    // Footer: CRC-32 of backward size and flags, backward size 1, flags, "YZ".
    EXPECT_EQ(readLE32(stream, 20), updateCrc32(std::span(stream).subspan(24, 6)));
    EXPECT_EQ(slice(stream, 24, 8), (Bytes{1, 0, 0, 0, 0, 4, 'Y', 'Z'}));
}

TEST(XzEncoder, FullChunkIsWrittenAtAddTime)
{
    const Bytes input = randomBytes(65536, 21);
    CollectingSink out;
    XzEncoder encoder(out, XZCheck::Crc64);
    encoder.add(input);
    // Stream header, block header and the chunk header are buffered; the chunk itself went out.
    EXPECT_EQ(out.joined().size(), 12u + 12u + 3u + 65536u);
    encoder.close();
    const Bytes stream = out.joined();

    EXPECT_EQ(slice(stream, 12, 8), (Bytes{0x02, 0x00, 0x21, 0x01, 0x16, 0x00, 0x00, 0x00}));
    EXPECT_EQ(readLE32(stream, 20), updateCrc32(std::span(stream).subspan(12, 8)));
    EXPECT_EQ(slice(stream, 24, 3), (Bytes{0x01, 0xFF, 0xFF}));
    EXPECT_TRUE(slice(stream, 27, 65536) == input);
    std::size_t at = 27 + 65536;
    EXPECT_EQ(stream[at++], 0x00);  // end of LZMA2 data; 12 + 65540 is a multiple of 4
    Crc64Check check;
    check.update(input);
    const auto checkBytes = check.bytes();
    EXPECT_EQ(slice(stream, at, 8), Bytes(checkBytes.begin(), checkBytes.end()));
    at += 8;
    EXPECT_EQ(slice(stream, at, 8), (Bytes{0x00, 0x01, 0x98, 0x80, 0x04, 0x80, 0x80, 0x04}));
    at += 12;
    EXPECT_EQ(slice(stream, at + 4, 4), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(stream.size(), at + 12);
}

TEST(XzEncoder, RestAfterFullChunksBecomesALastChunkWithoutReset)
{
    const Bytes input = randomBytes(65537, 22);
    const Bytes stream = encodeXz(input, input.size());
    EXPECT_EQ(slice(stream, 24, 3), (Bytes{0x01, 0xFF, 0xFF}));
    EXPECT_EQ(slice(stream, 27 + 65536, 4), (Bytes{0x02, 0x00, 0x00, input.back()}));
    EXPECT_EQ(stream[27 + 65536 + 4], 0x00);
}

TEST(XzEncoder, HoldsUpTo65535BytesUntilClose)
{
    const Bytes input = randomBytes(65535, 23);
    CollectingSink out;
    XzEncoder encoder(out, XZCheck::Crc64);
    encoder.add(input);
    EXPECT_TRUE(out.pieces.empty());
    encoder.close();
    const Bytes stream = out.joined();
    EXPECT_EQ(slice(stream, 24, 3), (Bytes{0x01, 0xFF, 0xFE}));
}

TEST(XzEncoder, OutputDoesNotDependOnChunking)
{
    const Bytes input = randomBytes(200000, 24);
    const Bytes whole = encodeXz(input, input.size());
    for (const std::size_t chunk : {1, 7, 65535, 65536, 65537, 100000}) {
        SCOPED_TRACE(chunk);
        EXPECT_TRUE(encodeXz(input, chunk) == whole);
    }
}

TEST(XzEncoder, StreamFlagsNameTheCheckInHeaderAndFooter)
{
    const struct {
        XZCheck check;
        std::uint8_t id;
        std::size_t checkSize;
    } cases[] = {{XZCheck::None, 0, 0}, {XZCheck::Crc32, 1, 4}, {XZCheck::Crc64, 4, 8}, {XZCheck::Sha256, 10, 32}};
    const Bytes input = randomBytes(10, 25);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.id));
        const Bytes stream = encodeXz(input, 3, c.check);
        EXPECT_EQ(stream[7], c.id);
        EXPECT_EQ(stream[stream.size() - 3], c.id);
        // Header 12, block header 12, chunk 13 and end marker padded to 16, check, index 4 + 4, footer 12.
        EXPECT_EQ(stream.size(), 12 + 12 + 16 + c.checkSize + 8 + 12);
    }
}

TEST(Lzma2DictionarySizeProperty, EncodesPowersOfTwoAndThreeTimesPowersOfTwo)
{
    const struct {
        std::uint64_t size;
        int property;
    } cases[] = {{4096, 0}, {6144, 1}, {8u << 20, 22}, {1ull << 31, 38}, {3ull << 30, 39}};
    for (const auto& c : cases)
        EXPECT_EQ(lzma2DictionarySizeProperty(c.size), c.property) << c.size;

    for (const std::uint64_t bad : {std::uint64_t(0), std::uint64_t(5000), std::uint64_t(2048), std::uint64_t(1) << 32}) {
        try {
            lzma2DictionarySizeProperty(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const CodecException& e) {
            EXPECT_EQ(e.what(), "Invalid dictionary size " + std::to_string(bad));
        }
    }
}

TEST(XzVarint, SevenBitsPerByteLowGroupFirst)
{
    EXPECT_EQ(xzVarint(0), (Bytes{0x00}));
    EXPECT_EQ(xzVarint(127), (Bytes{0x7F}));
    EXPECT_EQ(xzVarint(128), (Bytes{0x80, 0x01}));
    EXPECT_EQ(xzVarint(65560), (Bytes{0x98, 0x80, 0x04}));
}

}  // namespace
}  // namespace codecs::test
