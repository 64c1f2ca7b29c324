#include "codecs/zstd_encoder.h"
#include "codecs/zstd_block.h"

#include "codecs/byte_writer.h"
#include "codecs/codec_exception.h"
#include "codecs/zstd_byte_source.h"
#include "codecs/zstd_xxhash.h"
#include "test_bytes.h"
#include "zstd_test_support.h"
#include <gtest/gtest.h>
#include <string_view>

namespace codecs::test {
namespace {

Bytes textOf(std::size_t size)
{
    const std::string_view text = "Every frame carries its content size and a checksum of the content. ";
    Bytes out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(static_cast<std::uint8_t>('0' + i % 10));
    }
    out.resize(size);
    return out;
}

Bytes encode(const Bytes& input, int level, std::size_t chunk = 1 << 20)
{
    CollectingSink sink;
    auto encoder = newZstdEncoder(sink, static_cast<std::int64_t>(input.size()), level);
    for (std::size_t pos = 0; pos < input.size(); pos += chunk)
        encoder->add(std::span(input).subspan(pos, std::min(chunk, input.size() - pos)));
    encoder->close();
    EXPECT_EQ(sink.closeCount, 1);
    return sink.joined();
}

Bytes oneShot(const Bytes& input, int level)
{
    MemoryByteSource source(input);
    GrowableByteBuffer out;
    compressZstdEntry(source, static_cast<std::int64_t>(input.size()), level, out);
    const auto bytes = out.takeBytes();
    return Bytes(bytes.begin(), bytes.end());
}

Bytes head(const Bytes& frame, std::size_t count) { return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count)); }

TEST(Xxh64, KnownDigests)
{
    EXPECT_EQ(Xxh64::hash({}), 0xEF46DB3751D8E999ull);
    // Feeding in pieces gives the digest of the whole.
    const Bytes data = randomBytes(1000, 4);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{31}, std::size_t{32}, std::size_t{33}}) {
        Xxh64 state;
        for (std::size_t pos = 0; pos < data.size(); pos += piece)
            state.update(std::span(data).subspan(pos, std::min(piece, data.size() - pos)));
        EXPECT_EQ(state.digest(), Xxh64::hash(data)) << piece;
    }
}

TEST(ZstdEncoder, EmptyFrame)
{
    EXPECT_EQ(encode({}, 3), (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x00, 0x01, 0x00, 0x00, 0x99, 0xE9, 0xD8, 0x51}));
    EXPECT_EQ(oneShot({}, 3), (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00}));
}

TEST(ZstdEncoder, FrameHeaders)
{
    const struct {
        std::size_t size;
        Bytes start;
    } cases[] = {
        {255, {0x28, 0xB5, 0x2F, 0xFD, 0x24, 0xFF}},
        {256, {0x28, 0xB5, 0x2F, 0xFD, 0x64, 0x00, 0x00}},
        {65791, {0x28, 0xB5, 0x2F, 0xFD, 0x64, 0xFF, 0xFF}},
        {65792, {0x28, 0xB5, 0x2F, 0xFD, 0xA4, 0x00, 0x01, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes frame = encode(textOf(c.size), 3);
        EXPECT_EQ(head(frame, c.start.size()), c.start);
        EXPECT_EQ(parseZstdFrame(frame).frameSize, frame.size());
    }

    const ZstdParameters large = selectParameters(3, 100 << 20);
    GrowableByteBuffer out;
    writeFrameHeader(out, 100 << 20, large.windowSize() >= (100 << 20), true, large.windowLog);
    const auto header = out.takeBytes();
    EXPECT_EQ(Bytes(header.begin(), header.end()), (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x84, 0x58, 0x00, 0x00, 0x40, 0x06}));

    GrowableByteBuffer four;
    writeFrameHeader(four, 4294967294ll, false, true, 27);
    EXPECT_EQ(four.length(), 4u + 1 + 1 + 4);
    GrowableByteBuffer eight;
    writeFrameHeader(eight, 4294967295ll, false, true, 27);
    EXPECT_EQ(eight.length(), 4u + 1 + 1 + 8);
    EXPECT_EQ(eight.takeBytes()[4], 0xC4);
}

TEST(ZstdEncoder, RejectsNegativeContentSize)
{
    CollectingSink sink;
    try {
        newZstdEncoder(sink, -1, 3);
        FAIL() << "no error";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "contentSize");
        EXPECT_EQ(e.message(), "Must not be negative");
    }
}

TEST(ZstdEncoder, RefusesStrategiesNotBuiltYet)
{
    CollectingSink sink;
    try {
        newZstdEncoder(sink, 1 << 20, 5);
        FAIL() << "no error";
    } catch (const CodecException& e) {
        EXPECT_STREQ(e.what(), "zstd: the greedy strategy is not built yet");
    }
    const Bytes input(1000, 'a');
    MemoryByteSource source(input);
    GrowableByteBuffer out;
    EXPECT_THROW(compressZstdEntry(source, 1000, 19, out), CodecException);
    EXPECT_NO_THROW(newZstdEncoder(sink, 1 << 20, 4));
    EXPECT_THROW(newZstdEncoder(sink, 200000, 4), CodecException);
}

TEST(ZstdEncoder, SizeMismatches)
{
    {
        CollectingSink sink;
        auto encoder = newZstdEncoder(sink, 10, 3);
        encoder->add(Bytes(9, 'x'));
        try {
            encoder->close();
            FAIL() << "no error";
        } catch (const CodecException& e) {
            EXPECT_STREQ(e.what(), "Input is 9 bytes, contentSize is 10");
        }
        EXPECT_EQ(sink.closeCount, 0);
        EXPECT_NO_THROW(encoder->close());
        EXPECT_THROW(encoder->add(Bytes(1, 'x')), StateError);
    }
    {
        CollectingSink sink;
        auto encoder = newZstdEncoder(sink, 300000, 3);
        const Bytes input = textOf(300010);
        try {
            encoder->add(input);
            FAIL() << "no error";
        } catch (const CodecException& e) {
            EXPECT_STREQ(e.what(), "Input is longer than contentSize 300000");
        }
        EXPECT_THROW(encoder->add(Bytes(1, 'x')), CodecException);
        EXPECT_THROW(encoder->close(), CodecException);
        EXPECT_EQ(sink.closeCount, 0);
    }
}

TEST(ZstdEncoder, BuffersWholeBlocks)
{
    {
        // The content size equals the block size: nothing is compressed before close.
        for (const std::size_t size : {std::size_t{100000}, std::size_t{131072}}) {
            SCOPED_TRACE(size);
            CollectingSink sink;
            auto encoder = newZstdEncoder(sink, static_cast<std::int64_t>(size), 3);
            const Bytes input = randomBytes(size, 1);
            encoder->add(input);
            EXPECT_TRUE(sink.pieces.empty());
            encoder->close();
            const ZstdFrameInfo info = parseZstdFrame(sink.joined());
            ASSERT_EQ(info.blocks.size(), 1u);
            EXPECT_TRUE(info.blocks[0].last);
            EXPECT_EQ(info.blocks[0].size, size);
        }
    }
    {
        CollectingSink sink;
        auto encoder = newZstdEncoder(sink, 300000, 3);
        const Bytes input = randomBytes(300000, 2);
        encoder->add(std::span(input).first(131071));
        EXPECT_TRUE(sink.pieces.empty());
        encoder->add(std::span(input).subspan(131071, 1));
        EXPECT_FALSE(sink.pieces.empty());
        encoder->add(std::span(input).subspan(131072));
        encoder->close();
        const ZstdFrameInfo info = parseZstdFrame(sink.joined());
        ASSERT_EQ(info.blocks.size(), 3u);
        EXPECT_EQ(info.blocks[0].size, 131072u);
        EXPECT_EQ(info.blocks[1].size, 131072u);
        EXPECT_EQ(info.blocks[2].size, 300000u - 262144);
        EXPECT_EQ(info.blocks[0].type, 0);
        EXPECT_TRUE(info.blocks[2].last);
    }
    {
        // An exact multiple above one block ends with the empty last block.
        const Bytes frame = encode(textOf(262144), 3);
        const ZstdFrameInfo info = parseZstdFrame(frame);
        ASSERT_EQ(info.blocks.size(), 3u);
        EXPECT_EQ(info.blocks[2].type, 0);
        EXPECT_EQ(info.blocks[2].size, 0u);
        EXPECT_EQ(Bytes(frame.end() - 7, frame.end() - 4), (Bytes{0x01, 0x00, 0x00}));
        EXPECT_EQ(info.checksum, static_cast<std::uint32_t>(Xxh64::hash(textOf(262144))));
    }
}

TEST(ZstdEncoder, ChunkingDoesNotChangeTheFrame)
{
    const Bytes input = textOf(300000);
    for (const int level : {-3, 1, 3}) {
        SCOPED_TRACE(level);
        const Bytes whole = encode(input, level);
        EXPECT_EQ(encode(input, level, 1), whole);
        EXPECT_EQ(encode(input, level, 65537), whole);
    }
}

TEST(ZstdEncoder, OneShotEntries)
{
    const Bytes ten = textOf(10);
    const Bytes frame = oneShot(ten, 3);
    Bytes expected = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x0A, 0x51, 0x00, 0x00};
    expected.insert(expected.end(), ten.begin(), ten.end());
    EXPECT_EQ(frame, expected);

    const Bytes large = textOf(400000);
    const ZstdFrameInfo info = parseZstdFrame(oneShot(large, 3));
    EXPECT_FALSE(info.hasChecksum);
    EXPECT_EQ(info.contentSize, 400000u);
    EXPECT_TRUE(info.blocks.back().last);

    const Bytes shortInput = textOf(1000);
    MemoryByteSource source(shortInput);
    GrowableByteBuffer out;
    try {
        compressZstdEntry(source, 1500, 3, out);
        FAIL() << "no error";
    } catch (const CodecException& e) {
        EXPECT_STREQ(e.what(), "zstd: the input ended 500 bytes early");
    }
}

TEST(ZstdBlocks, RleOnlyAfterTheFirstBlock)
{
    // 200,000 equal bytes make two blocks of 131,072 and 68,928 bytes.
    const Bytes frame = encode(Bytes(200000, 'r'), 3, 100000);
    const ZstdFrameInfo info = parseZstdFrame(frame);
    ASSERT_EQ(info.blocks.size(), 2u);
    EXPECT_EQ(info.blocks[0].type, 2);
    EXPECT_EQ(info.blocks[1].type, 1);
    EXPECT_EQ(info.blocks[1].size, 200000u - 131072);
    EXPECT_EQ(frame.size(), info.headerSize + 3 + info.blocks[0].size + 4 + 4);
}

TEST(ZstdBlocks, SmallAndIncompressibleBlocksAreRaw)
{
    const ZstdFrameInfo one = parseZstdFrame(encode(Bytes(1, 'a'), 3));
    ASSERT_EQ(one.blocks.size(), 1u);
    EXPECT_EQ(one.blocks[0].type, 0);
    EXPECT_EQ(one.blocks[0].size, 1u);

    // A random block between two compressible ones leaves their tables usable.
    Bytes input = textOf(131072);
    const Bytes random = randomBytes(131072, 6);
    input.insert(input.end(), random.begin(), random.end());
    const Bytes text = textOf(131072 * 2);
    input.insert(input.end(), text.begin() + 131072, text.end());
    const ZstdFrameInfo info = parseZstdFrame(encode(input, 1));
    ASSERT_EQ(info.blocks.size(), 4u);
    EXPECT_EQ(info.blocks[0].type, 2);
    EXPECT_EQ(info.blocks[1].type, 0);
    EXPECT_EQ(info.blocks[2].type, 2);
    EXPECT_EQ(info.blocks[3].size, 0u);
}

}  // namespace
}  // namespace codecs::test

namespace codecs::test {
namespace {

TEST(ZstdWindow, SizeAndCycle)
{
    const struct {
        int level;
        std::int64_t size;
        std::uint32_t cycle;
        std::size_t bufferSize;
    } cases[] = {
        {1, 6 << 20, 1, (512u << 10) * 2 + 131072 + 1},
        {3, 100 << 20, 1, (2u << 20) * 2 + 131072 + 1},
        {3, 1000, 1, 1000},
        {5, 10000, 1u << 14, 10000},
        {9, 10 << 20, 1, (4u << 20) * 2 + 131072 + 1},
        {13, 1 << 20, 1u << 20, 1 << 20},
        {13, 100 << 20, 1u << 21, (4u << 20) + (8u << 20) + 1 + 131072 + (2u << 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " size " << c.size);
        const ZstdWindow window(selectParameters(c.level, c.size), c.size);
        EXPECT_EQ(window.cycle(), c.cycle);
        EXPECT_EQ(window.bufferSize(), c.bufferSize);
    }
}

}  // namespace
}  // namespace codecs::test

namespace codecs::test {
namespace {

TEST(ZstdBlocks, BodyMustSaveTheMinimumGain)
{
    for (const std::size_t blockSize : {std::size_t{131072}, std::size_t{100000}, std::size_t{1000}}) {
        SCOPED_TRACE(blockSize);
        const std::size_t limit = blockSize - (blockSize >> 6) - 3;
        EXPECT_TRUE(detail::blockBodyPaysOff(limit, blockSize, 6));
        EXPECT_FALSE(detail::blockBodyPaysOff(limit + 1, blockSize, 6));
    }
    EXPECT_FALSE(detail::blockBodyPaysOff(0, 1, 6));
    EXPECT_FALSE(detail::blockBodyPaysOff(0, 2, 6));
}

}  // namespace
}  // namespace codecs::test
