#include "codecs/lzma_decoder.h"

#include "codecs/codec_exception.h"
#include "codecs/zip_entry.h"
#include "fixtures/decoder_fixtures.h"
#include "test_bytes.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

Bytes bytesOf(std::span<const std::uint8_t> data)
{
    return Bytes(data.begin(), data.end());
}

// Wraps raw LZMA data in the zip method-14 header with the given properties.
Bytes zipLzma(std::span<const std::uint8_t> data, std::uint8_t properties, std::uint32_t dictionary)
{
    Bytes out(9 + data.size());
    const std::uint8_t header[9] = {9, 20, 5, 0, properties, static_cast<std::uint8_t>(dictionary),
                                    static_cast<std::uint8_t>(dictionary >> 8), static_cast<std::uint8_t>(dictionary >> 16),
                                    static_cast<std::uint8_t>(dictionary >> 24)};
    std::copy(std::begin(header), std::end(header), out.begin());
    std::copy(data.begin(), data.end(), out.begin() + 9);
    return out;
}

struct ZipLzmaResult {
    Bytes output;
    std::string error;
    std::int64_t positionAfter = -1;
};

ZipLzmaResult decodeEntry(const Bytes& raw, std::int64_t uncompressedSize, std::int64_t startAt = 0)
{
    ZipEntryData entry;
    entry.name = "doc.txt";
    entry.uncompressedSize = uncompressedSize;
    entry.rawData = std::make_unique<MemoryInputStream>(raw);
    entry.rawData->seek(startAt);
    MemoryOutputBuffer sink;
    ZipLzmaResult result;
    try {
        decodeZipLzma(entry, sink);
    } catch (const CodecFormatException& e) {
        result.error = e.what();
    }
    result.output = sink.bytes().toVector();
    result.positionAfter = entry.rawData->position();
    return result;
}

TEST(LzmaDecoder, ZipFormDecodesPeerStreams)
{
    const Bytes text = bytesOf(kFixtureText);
    const struct {
        std::span<const std::uint8_t> data;
        std::uint8_t properties;
        std::uint32_t dictionary;
    } cases[] = {
        {kLzmaText, 0x5D, 65536},
        {kLzmaTextLp1Pb1, 1 + 9 * 1 + 45 * 1, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.properties));
        // The exact size, and a larger one that the end marker cuts short.
        for (const std::int64_t declared : {std::int64_t(text.size()), std::int64_t(text.size()) + 1000}) {
            const ZipLzmaResult result = decodeEntry(zipLzma(c.data, c.properties, c.dictionary), declared);
            EXPECT_EQ(result.error, "");
            EXPECT_EQ(result.output, text);
        }
    }
}

TEST(LzmaDecoder, ZipFormRefusesBadPropertiesAndRestoresThePosition)
{
    Bytes shortProperties = {9, 20, 4, 0, 0x5D, 0, 0, 1};
    shortProperties.insert(shortProperties.begin(), {0xAA, 0xBB});
    const ZipLzmaResult tooFew = decodeEntry(shortProperties, 10, 2);
    EXPECT_EQ(tooFew.error, "Invalid LZMA properties for doc.txt");
    EXPECT_EQ(tooFew.positionAfter, 2);

    const ZipLzmaResult badByte = decodeEntry(zipLzma(kLzmaText, 225, 65536), 10);
    EXPECT_EQ(badByte.error, "Invalid LZMA properties for doc.txt");
    EXPECT_EQ(badByte.positionAfter, 0);

    const ZipLzmaResult cutHeader = decodeEntry(Bytes{9, 20, 5}, 10);
    EXPECT_TRUE(cutHeader.error.starts_with("Invalid LZMA data for doc.txt: ")) << cutHeader.error;
    EXPECT_EQ(cutHeader.positionAfter, 0);

    const ZipLzmaResult good = decodeEntry(zipLzma(kLzmaText, 0x5D, 65536), std::size(kFixtureText));
    EXPECT_EQ(good.positionAfter, 0);
}

TEST(LzmaDecoder, RangeDecoderNeedsFiveBytes)
{
    for (const std::size_t n : {5u, 4u}) {
        SCOPED_TRACE(n);
        const ZipLzmaResult result = decodeEntry(zipLzma(Bytes(n, 0), 0x5D, 4096), 0);
        EXPECT_EQ(result.error, n == 5 ? "" : "LZMA data is truncated or corrupt");
        EXPECT_TRUE(result.output.empty());
    }
}

TEST(LzmaDecoder, CutInputDeliversExactlyThePrefixBeforeTheCut)
{
    const Bytes text = bytesOf(kFixtureText);
    for (const std::size_t cut : {std::size_t(60), std::size(kLzmaText) / 2, std::size(kLzmaText) - 8}) {
        SCOPED_TRACE(cut);
        const ZipLzmaResult result = decodeEntry(zipLzma(std::span(kLzmaText).first(cut), 0x5D, 65536), text.size());
        EXPECT_EQ(result.error, "LZMA data is truncated or corrupt");
        ASSERT_LT(result.output.size(), text.size());
        EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), text.begin()));
    }
}

TEST(LzmaDecoder, MatchChecks)
{
    // All-ones code bits: the first symbol is a match, and the window is empty.
    Bytes ones(80, 0xFF);
    ones[0] = 0;
    EXPECT_EQ(decodeEntry(zipLzma(ones, 0x5D, 4096), 100).error, "LZMA match refers outside the dictionary");

    // The second copy of 5000 noise bytes is one match at distance 5000.
    const Bytes noise = bytesOf(kFixtureNoise);
    Bytes twice = noise;
    twice.insert(twice.end(), noise.begin(), noise.end());
    const ZipLzmaResult wide = decodeEntry(zipLzma(kLzmaNoiseTwice, 0x5D, 8192), 10000);
    EXPECT_EQ(wide.error, "");
    EXPECT_EQ(wide.output, twice);
    const ZipLzmaResult narrow = decodeEntry(zipLzma(kLzmaNoiseTwice, 0x5D, 4096), 10000);
    EXPECT_EQ(narrow.error, "LZMA match refers outside the dictionary");
}

TEST(LzmaDecoder, ZeroCodeDecodesZeroLiteralsWithAnyLiteralContext)
{
    // lc 8, lp 0, pb 0 is accepted in the zip form: 768 * 256 literal probabilities.
    const ZipLzmaResult result = decodeEntry(zipLzma(Bytes(200, 0), 8, 4096), 1000);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, Bytes(1000, 0));
}

TEST(LzmaDecoder, WindowCapacityDoublesUpToTheLimit)
{
    LzmaDecoder decoder;
    decoder.ensureWindowCapacity(1000);
    EXPECT_EQ(decoder.windowCapacity(), 1000u);
    decoder.setWindowPosition(1000);
    decoder.ensureWindowCapacity(10);
    EXPECT_EQ(decoder.windowCapacity(), 2000u);
    decoder.setWindowLimit(3000);
    decoder.setWindowPosition(2000);
    decoder.ensureWindowCapacity(500);
    EXPECT_EQ(decoder.windowCapacity(), 3000u);
    decoder.setWindowPosition(3000);
    decoder.ensureWindowCapacity(10);
    EXPECT_EQ(decoder.windowCapacity(), 6000u);
}

}  // namespace
}  // namespace codecs::test
