#include "codecs/bzip2_encoder.h"

#include "codecs/byte_writer.h"
#include "codecs/codec_exception.h"
#include "test_bytes.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

Bytes encodeBzip2(const Bytes& input, std::size_t chunkSize = 1 << 20, Bzip2BlockCoder coder = bzip2CodeBlock)
{
    CollectingSink out;
    Bzip2Encoder encoder(out, coder);
    for (std::size_t pos = 0; pos < input.size(); pos += chunkSize)
        encoder.add(std::span(input).subspan(pos, std::min(chunkSize, input.size() - pos)));
    encoder.close();
    return out.joined();
}

Bytes encodeOneShot(const Bytes& input, std::int64_t hint, std::size_t* workingSize = nullptr)
{
    GrowableByteBuffer out;
    Bzip2BlockCompressor compressor;
    compressor.begin(hint, out);
    if (workingSize)
        *workingSize = compressor.workingSize();
    for (const std::uint8_t byte : input) {
        compressor.addByte(byte);
        if (compressor.isBlockFull()) {
            EXPECT_TRUE(compressor.endBlock());
        }
    }
    compressor.endStream();
    const auto bytes = out.takeBytes();
    return Bytes(bytes.begin(), bytes.end());
}

// Captures the blocks the run-length stage hands to the coder, and codes nothing.
struct CapturedBlock {
    Bytes bytes;
    std::array<bool, 256> inUse;
    std::uint32_t crc;
};
std::vector<CapturedBlock> g_captured;
bool captureBlock(const Bzip2Block& block, Bzip2CodingWork&, Bzip2BitWriter&)
{
    g_captured.push_back({Bytes(block.bytes, block.bytes + block.length), *block.inUse, block.crc});
    return true;
}

bool failBlock(const Bzip2Block&, Bzip2CodingWork&, Bzip2BitWriter&)
{
    return false;
}

std::vector<CapturedBlock> blocksOf(const Bytes& input)
{
    g_captured.clear();
    encodeBzip2(input, 1 << 20, captureBlock);
    return std::move(g_captured);
}

Bytes repeated(std::uint8_t value, std::size_t count)
{
    return Bytes(count, value);
}

TEST(Bzip2Encoder, EmptyInputIsHeaderAndTrailer)
{
    EXPECT_EQ(encodeBzip2({}), (Bytes{0x42, 0x5A, 0x68, 0x39, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0}));
}

TEST(Bzip2Encoder, RunLengthStageStoresRunsOfFourAndMoreWithACount)
{
    const struct {
        std::size_t run;
        Bytes stored;
    } cases[] = {
        {1, {'x'}},
        {3, {'x', 'x', 'x'}},
        {4, {'x', 'x', 'x', 'x', 0}},
        {5, {'x', 'x', 'x', 'x', 1}},
        {255, {'x', 'x', 'x', 'x', 251}},
        {256, {'x', 'x', 'x', 'x', 251, 'x'}},
        {259, {'x', 'x', 'x', 'x', 251, 'x', 'x', 'x', 'x', 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        const auto blocks = blocksOf(repeated('x', c.run));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].bytes, c.stored);
        for (int value = 0; value < 256; ++value) {
            const bool expected = std::find(c.stored.begin(), c.stored.end(), value) != c.stored.end();
            EXPECT_EQ(blocks[0].inUse[value], expected) << value;
        }
    }
}

TEST(Bzip2Encoder, BlockCrcCoversTheInputBytes)
{
    // The CRC runs over the input, not over the run-length output.
    const Bytes input = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(blocksOf(input).at(0).crc, 0xFC891918u);
    const auto runs = blocksOf(repeated('a', 300));
    Bzip2Crc crc;
    crc.update('a', 300);
    EXPECT_EQ(runs.at(0).crc, crc.finalValue());
}

TEST(Bzip2Encoder, SingleBlockStreamCrcEqualsTheBlockCrc)
{
    const Bytes stream = encodeBzip2({'Z'});
    // Header "BZh9", block magic, then the block CRC; the trailer ends on the stream CRC and up to
    // seven padding bits.
    const std::uint32_t blockCrc = (std::uint32_t(stream[10]) << 24) | (stream[11] << 16) | (stream[12] << 8) | stream[13];
    Bzip2Crc crc;
    crc.update('Z');
    EXPECT_EQ(blockCrc, crc.finalValue());
    const auto bitAt = [&](std::size_t bit) { return (stream[bit / 8] >> (7 - bit % 8)) & 1; };
    const std::size_t totalBits = stream.size() * 8;
    bool found = false;
    for (std::size_t padding = 0; padding < 8 && !found; ++padding) {
        const std::size_t end = totalBits - padding;
        std::uint64_t magic = 0;
        std::uint32_t streamCrc = 0;
        for (std::size_t bit = end - 80; bit < end - 32; ++bit)
            magic = (magic << 1) | bitAt(bit);
        for (std::size_t bit = end - 32; bit < end; ++bit)
            streamCrc = (streamCrc << 1) | bitAt(bit);
        if (magic == 0x177245385090ull) {
            found = true;
            EXPECT_EQ(streamCrc, blockCrc);
        }
    }
    EXPECT_TRUE(found);
}

TEST(Bzip2Encoder, BlockEndsRightAfterTheByteThatFillsIt)
{
    // Alternating bytes store one byte each: the byte that stores byte 899,981 fills the block and
    // is written into it as its own pending run.
    Bytes alternating(899981 + 1 + 10);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = static_cast<std::uint8_t>(i & 1);
    auto blocks = blocksOf(alternating);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].bytes.size(), 899982u);
    EXPECT_EQ(blocks[1].bytes.size(), 10u);

    // Runs of five store five bytes each; a final run of four jumps from 899,980 to 899,985 and
    // the byte after it closes the block at its largest size.
    Bytes runs;
    for (int run = 0; run < 179996; ++run)
        runs.insert(runs.end(), 5, static_cast<std::uint8_t>(1 + run % 2));
    runs.insert(runs.end(), 4, std::uint8_t(7));
    runs.push_back(8);
    runs.push_back(9);
    blocks = blocksOf(runs);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].bytes.size(), 899986u);
    EXPECT_EQ(blocks[0].bytes.back(), 8);
    EXPECT_EQ(blocks[1].bytes, (Bytes{9}));
}

TEST(Bzip2Encoder, UncodableBlockFailsTheEncoderForGood)
{
    for (const std::size_t size : {std::size_t(10), std::size_t(1000000)}) {
        SCOPED_TRACE(size);
        CollectingSink out;
        Bzip2Encoder encoder(out, failBlock);
        const Bytes input = randomBytes(size, 9);
        std::exception_ptr first;
        try {
            encoder.add(input);
            encoder.close();
        } catch (const CodecException& e) {
            EXPECT_STREQ(e.what(), "bzip2: a block could not be coded");
            first = std::current_exception();
        }
        ASSERT_TRUE(first);
        if (!encoder.isClosed()) {
            EXPECT_THROW(encoder.add(input), CodecException);
            EXPECT_THROW(encoder.close(), CodecException);
        }
        EXPECT_NO_THROW(encoder.close());
        EXPECT_EQ(out.closeCount, 0);
    }
}

TEST(Bzip2BlockCompressor, OneShotGivesTheStreamOfTheEncoder)
{
    const struct {
        const char* name;
        Bytes input;
        std::int64_t hint;
    } cases[] = {
        {"text, exact hint", textBytes(50000, 1), 50000},
        {"text, no hint", textBytes(50000, 1), -1},
        {"short hint", randomBytes(5000, 2), 1000},
        {"empty", {}, 0},
        {"runs, exact hint", repeated(3, 20000), 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(encodeOneShot(c.input, c.hint) == encodeBzip2(c.input));
    }
}

TEST(Bzip2BlockCompressor, ShortHintGrowsTheArraysAcrossBlocks)
{
    // Content far longer than the hint: several full blocks coded through arrays grown on the way.
    const Bytes input = textBytes(2000000, 3);
    std::size_t workingSize = 0;
    EXPECT_TRUE(encodeOneShot(input, 1000, &workingSize) == encodeBzip2(input, 65536));
    EXPECT_EQ(workingSize, 1314u);
}

TEST(Bzip2BlockCompressor, RefusesUseBeforeBegin)
{
    Bzip2BlockCompressor compressor;
    // The first byte only starts a run; the second stores it.
    compressor.addByte(1);
    EXPECT_THROW(compressor.addByte(2), StateError);
    EXPECT_THROW(compressor.endStream(), StateError);
}

TEST(Bzip2BlockCompressor, HintSizesTheWorkingArrays)
{
    const struct {
        std::int64_t hint;
        std::size_t size;
    } cases[] = {{1000, 1314}, {0, 64}, {-1, 900000}, {719948, 899999}, {719949, 900000}, {100000000, 900000}};
    for (const auto& c : cases) {
        GrowableByteBuffer out;
        Bzip2BlockCompressor compressor;
        compressor.begin(c.hint, out);
        EXPECT_EQ(compressor.workingSize(), c.size) << c.hint;
        EXPECT_EQ(out.length(), 4u);
    }
}

}  // namespace
}  // namespace codecs::test
