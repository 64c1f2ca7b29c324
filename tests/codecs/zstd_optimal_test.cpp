#include "codecs/zstd_optimal.h"

#include "codecs/zstd_optimal_state.h"
#include "test_bytes.h"
#include "zstd_finder_check.h"
#include <gtest/gtest.h>
#include <numeric>
#include <string>

namespace codecs::test {
namespace {

TEST(ZstdOptimalStatistics, ScalingToATarget)
{
    {
        std::array<std::uint32_t, 4> counts{1024, 1024, 1024, 1024};
        EXPECT_EQ(scaleCounts(counts.data(), counts.size(), 4096, 12), 4096u);
        EXPECT_EQ(counts[0], 1024u);
    }
    {
        std::array<std::uint32_t, 4> counts{8000, 191, 1, 0};
        EXPECT_EQ(scaleCounts(counts.data(), counts.size(), 8192, 12), 4001u + 96 + 1 + 1);
        EXPECT_EQ(counts, (std::array<std::uint32_t, 4>{4001, 96, 1, 1}));
    }
}

TEST(ZstdOptimalStatistics, WeightsAtBothPriceLevels)
{
    ZstdOptimalStatistics s;
    const struct {
        int level;
        std::uint32_t count;
        std::int32_t weight;
    } cases[] = {
        {0, 0, 0}, {0, 1, 256}, {0, 2, 256}, {0, 3, 512}, {0, 1000, 9 * 256},
        {2, 0, 256}, {2, 1, 512}, {2, 2, 256 + 384}, {2, 3, 512 + 256}, {2, 1000, 9 * 256 + (1001 * 256 >> 9)},
    };
    for (const auto& c : cases) {
        s.priceLevel = c.level;
        EXPECT_EQ(s.weight(c.count), c.weight) << c.level << " " << c.count;
    }
}

TEST(ZstdOptimalStatistics, FirstBlockSeedsAndLaterBlocksRescale)
{
    ZstdOptimalStatistics s;
    s.priceLevel = 2;
    const Bytes block(1000, 'a');
    s.rescaleStatistics(block.data(), block.size());
    EXPECT_LT(s.literalLengthPrice(0), s.literalLengthPrice(1));
    EXPECT_EQ(s.literalCounts['a'], 1000u / 256 + 1);
    EXPECT_EQ(s.literalCounts['b'], 0u);
    EXPECT_EQ(s.literalLengthPrice(131072), s.literalLengthPrice(131071) + 256);
    EXPECT_GE(s.literalPrice('b'), 256);

    // No sequence chosen yet: the next block seeds again from its own bytes.
    const Bytes other(1000, 'b');
    s.rescaleStatistics(other.data(), other.size());
    EXPECT_EQ(s.literalCounts['a'], 0u);
    EXPECT_EQ(s.literalCounts['b'], 1000u / 256 + 1);

    // Once sequences were chosen, a block rescales what was learnt.
    for (int i = 0; i < 3000; ++i)
        s.updateStatistics(2, other.data(), 1000 + 3, 10);
    EXPECT_EQ(s.literalCounts['b'], 4u + 12000);
    s.rescaleStatistics(block.data(), block.size());
    EXPECT_EQ(s.literalCounts['a'], 1u);
    EXPECT_LT(s.literalSum, 1u << 13);
    EXPECT_LT(s.literalPrice('b'), s.literalPrice('a'));
    EXPECT_LT(s.matchPrice(1003, 10), s.matchPrice(1003, 200));
}

TEST(ZstdOptimal, RepeatOffsetsAfterAMatch)
{
    const ZstdRepeatOffsets r{10, 20, 30};
    const struct {
        std::uint32_t code;
        bool noLiterals;
        ZstdRepeatOffsets expected;
    } cases[] = {
        {104, false, {101, 10, 20}}, {1, false, {10, 20, 30}}, {2, false, {20, 10, 30}}, {3, false, {30, 10, 20}},
        {1, true, {20, 10, 30}},     {2, true, {30, 10, 20}},  {3, true, {9, 10, 20}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::repeatOffsetsAfter(r, c.code, c.noLiterals), c.expected) << c.code << " " << c.noLiterals;
}

TEST(ZstdOptimal, EveryLevelGivesValidSequences)
{
    const Bytes data = mixedData(2u << 20, 8);
    for (int level = 10; level <= 22; ++level) {
        for (const std::int64_t size : {std::int64_t{16384}, std::int64_t{200000}, std::int64_t{2} << 20}) {
            SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(size));
            BlockRunner runner(level, size);
            const bool large = size > 200000;
            if (runner.parameters.matcherKind != 5 || (large && level != 16 && level != 19 && level != 22))
                continue;
            const Bytes input(data.begin(), data.begin() + size);
            EXPECT_GT(runner.run(input), 0u);
        }
    }
}

TEST(ZstdOptimal, ShortBlocksAreLiteralsOnly)
{
    for (const std::size_t size : {std::size_t{1}, std::size_t{8}}) {
        BlockRunner runner(22, 1 << 20);
        ASSERT_EQ(runner.parameters.strategy, ZstdStrategy::OptimalUltra2);
        runner.run(Bytes(size, 'q'));
        EXPECT_EQ(runner.store.sequenceCount, 0u);
        EXPECT_EQ(runner.store.literalCount, size);
        ASSERT_TRUE(runner.state.optimal);
        EXPECT_TRUE(runner.state.optimal->twoPassStartDone);
    }
}

TEST(ZstdOptimal, MatchesBeyondTheSufficientLengthAndLongStretches)
{
    // A 3,000-byte repeat (sufficient length 999 at level 22), then a long region of a short
    // period with sparse changes, which stretches the parse to its 4,095-position cap.
    Bytes data = randomBytes(6000, 21);
    std::copy_n(data.begin(), 3000, data.begin() + 3000);
    Bytes periodic(120000);
    const Bytes noise = randomBytes(periodic.size(), 22);
    for (std::size_t i = 0; i < periodic.size(); ++i)
        periodic[i] = noise[i] < 3 ? noise[i + 1] : static_cast<std::uint8_t>("abcabd"[i % 6]);
    data.insert(data.end(), periodic.begin(), periodic.end());
    for (const int level : {16, 19, 22}) {
        SCOPED_TRACE(level);
        BlockRunner runner(level, 1 << 20);
        runner.run(data);
        bool longMatch = false;
        for (std::size_t i = 0; i < runner.store.sequenceCount; ++i)
            longMatch = longMatch || runner.store.sequences[i].matchLengthMinus3 + 3 >= 3000;
        EXPECT_TRUE(longMatch);
    }
}

TEST(ZstdOptimal, TwoPassStartRunsOnceAndOnlyOnTheFirstBlock)
{
    const Bytes data = mixedData(400000, 3);
    BlockRunner runner(22, 1 << 20);
    runner.run(data);
    ASSERT_TRUE(runner.state.optimal);
    EXPECT_TRUE(runner.state.optimal->twoPassStartDone);
    EXPECT_TRUE(runner.state.optimal->statistics.hasChosenSequences());

    BlockRunner other(18, 1 << 20);
    ASSERT_EQ(other.parameters.strategy, ZstdStrategy::OptimalUltra);
    other.run(data);
    EXPECT_FALSE(other.state.optimal->twoPassStartDone);
}

}  // namespace
}  // namespace codecs::test
