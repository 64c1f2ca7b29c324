#include "codecs/zstd_lazy.h"

#include "test_bytes.h"
#include "zstd_finder_check.h"
#include <gtest/gtest.h>
#include <string>

namespace codecs::test {
namespace {

TEST(ZstdLazy, EverySearchGivesValidSequences)
{
    const Bytes data = mixedData(2u << 20, 5);
    for (int level = 4; level <= 15; ++level) {
        for (const std::int64_t size : {std::int64_t{16384}, std::int64_t{200000}, std::int64_t{2} << 20}) {
            SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(size));
            BlockRunner runner(level, size);
            if (runner.parameters.matcherKind < 2 || runner.parameters.matcherKind > 4)
                continue;
            const Bytes input(data.begin(), data.begin() + size);
            EXPECT_GT(runner.run(input), 0u);
        }
    }
}

// The block [1000, 1300) follows 1000 bytes of history. At 1000 the search finds 40 bytes at
// offset 100; one position ahead the repeat offset 50 matches 4 bytes.
TEST(ZstdLazy, DepthZeroTakesTheRepeatAheadWithoutSearching)
{
    Bytes data = randomBytes(1300, 9);
    std::copy_n(data.begin() + 900, 40, data.begin() + 1000);
    std::copy_n(data.begin() + 901, 4, data.begin() + 951);
    const struct {
        int level;
        std::int64_t size;
        std::uint32_t literalLength, offsetCode, matchLength;
    } cases[] = {
        {4, 16384, 1, 1, 4},      // greedy, hash chain
        {5, 16384, 0, 103, 40},   // lazy, hash chain
        {5, 1 << 20, 1, 1, 4},    // greedy, row hash
        {6, 1 << 20, 0, 103, 40}, // lazy, row hash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const ZstdParameters parameters = selectParameters(c.level, c.size);
        ASSERT_EQ(parameters.depth, c.offsetCode == 1 ? 0 : 1);
        ZstdMatchState state(parameters);
        ZstdSequenceStore store(parameters);
        ZstdRepeatOffsets reps{50, 4, 8};
        state.buildSequences({data.data(), data.size()}, 1000, 1300, 0, store, reps);
        ASSERT_GE(store.sequenceCount, 1u);
        const ZstdSequence& first = store.sequences[0];
        EXPECT_EQ(first.literalLength, c.literalLength);
        EXPECT_EQ(first.offsetCode, c.offsetCode);
        EXPECT_EQ(first.matchLengthMinus3 + 3, c.matchLength);
    }
}

TEST(ZstdLazy, LookAheadWeighsLengthAgainstOffsetBits)
{
    // Against length 4 with offset code 4 (highest bit 2): 4 * 5 - 9 = 11 is not above
    // 16 - 2 + 4 = 18; 4 * 7 - 9 = 19 is.
    EXPECT_FALSE(detail::lookAheadSearchWins(1, 5, 1000, 4, 4));
    EXPECT_TRUE(detail::lookAheadSearchWins(1, 7, 1000, 4, 4));
    // Two positions ahead the bar is 3 higher.
    EXPECT_FALSE(detail::lookAheadSearchWins(2, 7, 1000, 4, 4));
    EXPECT_TRUE(detail::lookAheadSearchWins(2, 8, 1000, 4, 4));
    EXPECT_FALSE(detail::lookAheadSearchWins(1, 3, 4, 1, 1000));  // below 4 never wins
    // Repeats: 3R > 3L - hb(c) + 1 one ahead, 4R > 4L - hb(c) + 1 two ahead.
    EXPECT_TRUE(detail::lookAheadRepeatWins(1, 4, 4, 1000));
    EXPECT_FALSE(detail::lookAheadRepeatWins(1, 4, 4, 1));
    EXPECT_TRUE(detail::lookAheadRepeatWins(2, 4, 4, 4));
}

TEST(ZstdLazy, RowInsertionMovesTheHeadDownAndWraps)
{
    const ZstdParameters parameters = selectParameters(5, 1 << 20);
    ZstdMatchState state(parameters);
    ASSERT_EQ(state.searchMethod, 0);
    const Bytes data = randomBytes(64, 3);
    const std::uint64_t h = state.hash(data.data() + 10, parameters.hashLog - state.rowLog + 8);
    const auto row = static_cast<std::size_t>(h >> 8);
    auto* tags = reinterpret_cast<std::uint8_t*>(state.tagTable.data()) + (row << state.rowLog);
    const struct {
        std::uint8_t head, expected;
    } cases[] = {{0, static_cast<std::uint8_t>(state.rowMask)}, {5, 4}, {2, 1}, {1, static_cast<std::uint8_t>(state.rowMask)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.head});
        tags[0] = c.head;
        detail::insertRowPosition(state, data.data(), 10);
        EXPECT_EQ(tags[0], c.expected);
        EXPECT_EQ(tags[c.expected], static_cast<std::uint8_t>(h));
        EXPECT_EQ(state.rowTable[(row << state.rowLog) + c.expected], 11u);
    }
}

TEST(ZstdLazy, TreeSearchInsideThePreviousMatchReturnsNothing)
{
    const ZstdParameters parameters = selectParameters(13, 1 << 20);
    ZstdMatchState state(parameters);
    ASSERT_EQ(state.searchMethod, 2);
    // A run from 1990 to 3000: at 2000 the newest candidate, 1999, matches to the run's end and
    // the positions its match covers are not inserted.
    Bytes data = randomBytes(4000, 4);
    std::fill(data.begin() + 1990, data.begin() + 3000, 'r');
    state.nextToUpdate = 0;
    EXPECT_EQ(detail::searchBinaryTree(state, data.data(), 2000, 4000, 0), 1000u);
    EXPECT_EQ(state.lastOffset, 1u);
    EXPECT_EQ(state.nextToUpdate, 1999u + 1000 - 8);
    EXPECT_EQ(detail::searchBinaryTree(state, data.data(), 2500, 4000, 0), 0u);
}

TEST(ZstdLazy, SkippingStartsAfterLongMisses)
{
    for (const int level : {5, 6, 13}) {
        SCOPED_TRACE(level);
        {
            BlockRunner runner(level, 1 << 20);
            runner.run(randomBytes(6000, 1));
            EXPECT_TRUE(runner.state.lazySkipping);
            EXPECT_EQ(runner.store.sequenceCount, 0u);
        }
        {
            // A match after the misses ends the skipping.
            Bytes data = randomBytes(6000, 1);
            std::copy_n(data.begin(), 200, data.begin() + 5700);
            BlockRunner runner(level, 1 << 20);
            runner.run(data);
            EXPECT_FALSE(runner.state.lazySkipping);
            EXPECT_GE(runner.store.sequenceCount, 1u);
        }
    }
}

TEST(ZstdLazy, RowUpdateAfterALongMatchInsertsItsEndsOnly)
{
    // The match [2000, 3000) leaves its positions behind; the search at 3000 inserts the first
    // 96 and the last 32 of them.
    Bytes data = randomBytes(3100, 12);
    std::copy_n(data.begin(), 1000, data.begin() + 2000);
    BlockRunner runner(5, 1 << 20);
    ASSERT_EQ(runner.state.searchMethod, 0);
    runner.run(data);
    ASSERT_GE(runner.store.sequenceCount, 1u);
    EXPECT_EQ(runner.store.sequences[0].matchLengthMinus3 + 3, 1000u);
    ZstdMatchState& s = runner.state;
    auto inserted = [&](std::uint32_t x) {
        const std::uint64_t h = s.hash(data.data() + x, runner.parameters.hashLog - s.rowLog + 8);
        const std::size_t row = static_cast<std::size_t>(h >> 8) << s.rowLog;
        for (std::size_t slot = 1; slot <= s.rowMask; ++slot)
            if (s.rowTable[row + slot] == x + 1)
                return true;
        return false;
    };
    // The search that found the match stood up to one step (8) into it; the positions before it
    // were inserted by that search.
    std::uint32_t gap = 2001;
    while (gap < 3000 && inserted(gap))
        ++gap;
    EXPECT_GE(gap, 2001u + 96);
    EXPECT_LE(gap, 2001u + 96 + 8);
    for (std::uint32_t x = gap; x < 3000; ++x)
        EXPECT_EQ(inserted(x), x >= 3000 - 32) << x;
}

}  // namespace
}  // namespace codecs::test
