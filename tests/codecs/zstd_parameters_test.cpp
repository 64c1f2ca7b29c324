#include "codecs/zstd_parameters.h"

#include <gtest/gtest.h>

namespace codecs::test {
namespace {

TEST(ZstdParameters, SelectsRowsAndSizedLogs)
{
    const struct {
        int level;
        std::int64_t size;
        int sizeClass, windowLog, hashLog, chainLog;
        ZstdStrategy strategy;
        std::int64_t blockSize;
    } cases[] = {
        {22, 1000, 3, 10, 11, 11, ZstdStrategy::OptimalUltra2, 1000},
        {3, 0, 3, 10, 7, 6, ZstdStrategy::DoubleFast, 1},
        {19, 10 << 20, 0, 23, 22, 24, ZstdStrategy::OptimalUltra2, 131072},
        {3, 16384, 3, 14, 15, 14, ZstdStrategy::DoubleFast, 16384},
        {3, 16385, 2, 15, 16, 15, ZstdStrategy::DoubleFast, 16385},
        {3, 131072, 2, 17, 16, 15, ZstdStrategy::DoubleFast, 131072},
        {3, 131073, 1, 18, 16, 16, ZstdStrategy::DoubleFast, 131072},
        {3, 262144, 1, 18, 16, 16, ZstdStrategy::DoubleFast, 131072},
        {3, 262145, 0, 19, 17, 16, ZstdStrategy::DoubleFast, 131072},
        {3, 100 << 20, 0, 21, 17, 16, ZstdStrategy::DoubleFast, 131072},
        {1, 6 << 20, 0, 19, 14, 13, ZstdStrategy::Fast, 131072},
        {4, 131072, 2, 17, 17, 17, ZstdStrategy::DoubleFast, 131072},
        {4, 200000, 1, 18, 17, 16, ZstdStrategy::Greedy, 131072},
        {1, 1024, 3, 10, 11, 10, ZstdStrategy::Fast, 1024},
        {1, 1025, 3, 11, 12, 11, ZstdStrategy::Fast, 1025},
        {13, 1 << 20, 0, 20, 21, 21, ZstdStrategy::TreeLazy2, 131072},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " size " << c.size);
        const ZstdParameters p = selectParameters(c.level, c.size);
        EXPECT_EQ(p.sizeClass, c.sizeClass);
        EXPECT_EQ(p.windowLog, c.windowLog);
        EXPECT_EQ(p.hashLog, c.hashLog);
        EXPECT_EQ(p.chainLog, c.chainLog);
        EXPECT_EQ(p.strategy, c.strategy);
        EXPECT_EQ(p.blockSize(), c.blockSize);
    }
}

TEST(ZstdParameters, ClampsLevels)
{
    const auto same = [](const ZstdParameters& a, const ZstdParameters& b) {
        return a.windowLog == b.windowLog && a.chainLog == b.chainLog && a.hashLog == b.hashLog &&
               a.searchLog == b.searchLog && a.minMatch == b.minMatch && a.targetLength == b.targetLength &&
               a.strategy == b.strategy;
    };
    for (const std::int64_t size : {std::int64_t{0}, std::int64_t{100000}, std::int64_t{1} << 30}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(same(selectParameters(0, size), selectParameters(3, size)));
        EXPECT_TRUE(same(selectParameters(23, size), selectParameters(22, size)));
        const ZstdParameters lowest = selectParameters(-200000, size);
        EXPECT_EQ(lowest.level, -131072);
        EXPECT_EQ(lowest.targetLength, 131072);
        EXPECT_EQ(lowest.strategy, ZstdStrategy::Fast);
        EXPECT_TRUE(lowest.literalCompressionDisabled());
    }
    EXPECT_EQ(selectParameters(-5, 1 << 20).targetLength, 5);
    EXPECT_EQ(clampZstdLevel(0), 3);
    EXPECT_EQ(clampZstdLevel(99), 22);
}

TEST(ZstdParameters, DerivesStageSettings)
{
    const struct {
        int level;
        std::int64_t size;
        bool rowHash, longDistance, splitting, preferPrevious, noLiterals, searchHuffman;
        int minLiterals, minGainShift, searchMethod, preSplitter, matcherKind, depth;
    } cases[] = {
        {-1, 1 << 20, false, false, false, true, true, false, 64, 6, 1, 0, 0, 0},
        {1, 1 << 20, false, false, false, true, false, false, 64, 6, 1, 0, 0, 0},
        {3, 1 << 20, false, false, false, true, false, false, 64, 6, 1, 1, 1, 0},
        {5, 1 << 20, true, false, false, true, false, false, 64, 6, 0, 2, 2, 0},
        {5, 10000, false, false, false, false, false, false, 64, 6, 1, 2, 3, 1},
        {9, 1 << 20, true, false, false, false, false, false, 64, 6, 0, 3, 3, 2},
        {13, 1 << 20, false, false, false, false, false, false, 64, 6, 2, 3, 4, 2},
        {16, 1 << 20, false, false, true, false, false, false, 32, 6, 2, 4, 5, 0},
        {18, 1 << 20, false, false, true, false, false, true, 16, 7, 2, 4, 5, 2},
        {19, 1 << 20, false, false, true, false, false, true, 8, 8, 2, 4, 5, 3},
        {19, 50000, false, false, false, false, false, true, 8, 8, 2, 4, 5, 3},
        {22, 100 << 20, false, true, true, false, false, true, 8, 8, 2, 4, 5, 3},
        {22, 60 << 20, false, false, true, false, false, true, 8, 8, 2, 4, 5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " size " << c.size);
        const ZstdParameters p = selectParameters(c.level, c.size);
        EXPECT_EQ(p.usesRowHash(), c.rowHash);
        EXPECT_EQ(p.longDistanceMatching(), c.longDistance);
        EXPECT_EQ(p.sequenceSplitting(), c.splitting);
        EXPECT_EQ(p.preferPreviousForSmall(), c.preferPrevious);
        EXPECT_EQ(p.literalCompressionDisabled(), c.noLiterals);
        EXPECT_EQ(p.searchHuffmanTableLog(), c.searchHuffman);
        EXPECT_EQ(p.minLiteralsToCompress(), c.minLiterals);
        EXPECT_EQ(p.minGainShift(), c.minGainShift);
        EXPECT_EQ(p.searchMethod(), c.searchMethod);
        EXPECT_EQ(p.preSplitterLevel(), c.preSplitter);
        EXPECT_EQ(p.matcherKind, c.matcherKind);
        EXPECT_EQ(p.depth, c.depth);
    }
}

}  // namespace
}  // namespace codecs::test
