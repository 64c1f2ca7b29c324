#include "codecs/zstd_block_splitter.h"

#include "codecs/byte_writer.h"
#include "test_bytes.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

// A block context whose store holds `count` synthetic sequences. Every `runLength` sequences the
// literals switch to another set of byte values and the match lengths to another range, so that
// cutting between the runs pays.
struct SplitFixture {
    explicit SplitFixture(std::size_t count, std::size_t runLength)
        : parameters(selectParameters(19, 1 << 20)), context(parameters)
    {
        ZstdSequenceStore& store = context.store;
        const Bytes noise = randomBytes(count * 4 + 16, count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t run = i / runLength;
            const std::uint32_t literals = 1 + noise[i] % 3;
            for (std::uint32_t k = 0; k < literals; ++k)
                store.literals[store.literalCount++] =
                    static_cast<std::uint8_t>((run % 2 == 0 ? 'a' : 200) + noise[i * 3 + k] % (run % 2 == 0 ? 4 : 40));
            ZstdSequence& s = store.sequences[store.sequenceCount++];
            s.literalLength = literals;
            s.matchLengthMinus3 = run % 2 == 0 ? 1 + noise[i + 1] % 2 : 40 + noise[i + 2] % 60;
            s.offsetCode = run % 2 == 0 ? 4 + noise[i + 3] % 8 : 1000 + noise[i + 3] * 300u;
        }
    }

    std::size_t derive()
    {
        return deriveBlockSplits(splitter, context.entropyBuffer.data(), context.store, context.literals,
                                 context.sequences);
    }

    ZstdParameters parameters;
    ZstdBlockContext context;
    SequenceSplitter splitter;
};

TEST(ZstdBlockSplitter, SplitsOnlyRangesOfAtLeast300Sequences)
{
    const struct {
        std::size_t count;
        bool splits;
    } cases[] = {{4, false}, {299, false}, {300, true}, {600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        SplitFixture f(c.count, c.count / 2);
        const std::size_t points = f.derive();
        EXPECT_EQ(points > 0, c.splits);
        if (c.splits) {
            EXPECT_EQ(f.splitter.points[0], c.count / 2);
        }
        if (c.count > 4) {
            EXPECT_EQ(f.splitter.points[points], c.count);
        }
    }
}

TEST(ZstdBlockSplitter, NoMoreThan197Parts)
{
    // Codes and byte values drift along the block, so that every halving pays.
    SplitFixture f(0, 1);
    ZstdSequenceStore& store = f.context.store;
    const std::size_t count = 43000;
    ASSERT_LE(count, store.sequences.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t step = static_cast<std::uint32_t>(i * 256 / count);
        store.literals[store.literalCount++] = static_cast<std::uint8_t>(step);
        store.literals[store.literalCount++] = static_cast<std::uint8_t>(step + i % 2);
        store.sequences[store.sequenceCount++] = {2, step / 8, (1u << (3 + step / 12)) + 3, 0};
    }
    const std::size_t points = f.derive();
    EXPECT_EQ(points, SequenceSplitter::kMaxSplitPoints);
    for (std::size_t i = 1; i <= points; ++i)
        EXPECT_LT(f.splitter.points[i - 1], f.splitter.points[i]);
}

TEST(ZstdBlockSplitter, RepeatCodesFollowTheDecoder)
{
    // A raw part put the decoder's repeat offsets back to 1, 4, 8 while the finder went on
    // with 100, 50, 20.
    const struct {
        std::uint32_t literalLength, offsetCode, expected;
    } cases[] = {
        {2, 3, 20 + 3},   // the third repeat differs: explicit offset
        {0, 3, 3},        // first minus one: 19 in both views now
        {1, 3, 100 + 3},  // the third repeat: the finder's 100, the decoder's 1
        {4, 1, 1},        // the views agree from here on
        {3, 204, 204},
    };
    ZstdRepeatOffsets decoder{1, 4, 8};
    ZstdRepeatOffsets finder{100, 50, 20};
    std::vector<ZstdSequence> sequences;
    for (const auto& c : cases)
        sequences.push_back({c.literalLength, 1, c.offsetCode, 0});
    detail::resolvePartRepeatOffsets(sequences.data(), 0, sequences.size(), decoder, finder);
    for (std::size_t i = 0; i < sequences.size(); ++i)
        EXPECT_EQ(sequences[i].offsetCode, cases[i].expected) << i;
    EXPECT_EQ(decoder, finder);
}

// Parts that come out as RLE blocks leave the decoder's repeat offsets as they were; the finder's
// new offset from the first part must not survive them.
TEST(ZstdBlockSplitter, RlePartsPutTheDecodersOffsetsBack)
{
    SplitFixture f(0, 1);
    ZstdSequenceStore& store = f.context.store;
    for (int i = 0; i < 200; ++i) {
        store.literals[store.literalCount++] = 'a';
        // A new offset 1 first, then its repeat: every part is one byte value throughout.
        store.sequences[store.sequenceCount++] = {1, 6, i == 0 ? 1u + 3 : 1u, 0};
    }
    Bytes block(2000 + 64, 'a');
    SequenceSplitter splitter;
    splitter.points = {};
    splitter.points[0] = 100;
    splitter.points[1] = 200;
    splitter.pointCount = 1;
    ZstdRepeatOffsets reps{7, 4, 8};
    GrowableByteBuffer out;
    const std::size_t written = compressSplitBlock(f.context, {block.data(), block.size()}, 0, 2000, out, true, reps,
                                                   false, splitter, ZstdRepeatOffsets{7, 4, 8});
    const auto bytes = out.takeBytes();
    ASSERT_EQ(written, bytes.size());
    ASSERT_EQ(bytes.size(), 8u);
    for (int part = 0; part < 2; ++part) {
        const std::uint32_t header = bytes[4 * part] | (bytes[4 * part + 1] << 8) | (bytes[4 * part + 2] << 16);
        EXPECT_EQ((header >> 1) & 3, 1u);  // RLE
        EXPECT_EQ(header >> 3, 1000u);
        EXPECT_EQ(header & 1, part == 1 ? 1u : 0u);
        EXPECT_EQ(bytes[4 * part + 3], 'a');
    }
    EXPECT_EQ(reps, (ZstdRepeatOffsets{7, 4, 8}));
}

}  // namespace
}  // namespace codecs::test
