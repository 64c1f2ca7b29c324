#include "codecs/zstd_long_distance.h"

#include "test_bytes.h"
#include <gtest/gtest.h>
#include <cstring>

namespace codecs::test {
namespace {

TEST(ZstdLongDistance, ParametersAtLevel22)
{
    const ZstdParameters level22 = selectParameters(22, 70 << 20);
    ASSERT_TRUE(level22.longDistanceMatching());
    const ZstdLongDistanceParameters p = ZstdLongDistanceParameters::derive(level22.strategy, level22.windowLog);
    EXPECT_EQ(p.hashRateLog, 4);
    EXPECT_EQ(p.hashLog, 23);
    EXPECT_EQ(p.minMatchLength, 32u);
    EXPECT_EQ(p.bucketSizeLog, 8);
    EXPECT_EQ(p.bucketCountLog, 15);
    EXPECT_EQ(p.stopMask, 0xF0000000u);
    EXPECT_FALSE(selectParameters(22, 60 << 20).longDistanceMatching());
}

TEST(ZstdLongDistance, GearTableIsPinned)
{
    EXPECT_EQ(gearTable[0], 0xF5B8F72C5F77775Cull);
    EXPECT_EQ(gearTable[1], 0x84935F266B7AC412ull);
    EXPECT_EQ(gearTable[2], 0xB647ADA9CA730CCCull);
    EXPECT_EQ(gearTable[3], 0xB065BB4B114FB1DEull);
    std::uint64_t digest = 0;
    for (const std::uint64_t v : gearTable)
        digest = (digest * 0x100000001B3ull) ^ v;
    EXPECT_EQ(digest, 0x1D7F1CB35244FE10ull);
}

// A small matcher: a split point about every 16 bytes, buckets of 4 entries, a 64 KiB window.
struct SmallMatcher {
    static ZstdLongDistanceParameters parameters()
    {
        ZstdLongDistanceParameters p;
        p.hashRateLog = 4;
        p.hashLog = 10;
        p.minMatchLength = 32;
        p.bucketSizeLog = 2;
        p.bucketCountLog = 8;
        p.stopMask = 0xF0000000;
        return p;
    }
    explicit SmallMatcher(std::size_t blockSize = 131072) : matcher(parameters(), 16, blockSize) {}

    // Runs the block and checks that every raw sequence describes equal bytes inside it.
    void run(const Bytes& data, std::uint32_t start, std::uint32_t end)
    {
        matcher.generateLongMatches(data.data(), start, end, matcher.rawSequences());
        std::uint32_t position = start;
        const ZstdRawSequenceStore& store = matcher.rawSequences();
        for (std::size_t i = 0; i < store.count; ++i) {
            const ZstdRawSequence& s = store.sequences[i];
            position += s.literalLength;
            ASSERT_LE(position + s.matchLength, end);
            ASSERT_GE(s.matchLength, 32u);
            ASSERT_TRUE(s.offset > 0 && s.offset <= position && s.offset < (1u << 16));
            ASSERT_EQ(std::memcmp(data.data() + position, data.data() + position - s.offset, s.matchLength), 0);
            position += s.matchLength;
        }
    }

    ZstdLongDistanceMatcher matcher;
};

TEST(ZstdLongDistance, FindsDistantRepeats)
{
    Bytes data = randomBytes(40000, 1);
    std::copy_n(data.begin() + 1000, 8000, data.begin() + 30000);
    SmallMatcher m;
    m.run(data, 0, 40000);
    const ZstdRawSequenceStore& store = m.matcher.rawSequences();
    ASSERT_EQ(store.count, 1u);
    EXPECT_EQ(store.sequences[0].offset, 29000u);
    EXPECT_GE(store.sequences[0].matchLength, 7900u);
    EXPECT_LE(store.sequences[0].literalLength, 30000u);
    EXPECT_GE(store.sequences[0].literalLength, 29900u);
}

TEST(ZstdLongDistance, ShortBlocksGiveNothing)
{
    const Bytes data = randomBytes(100, 2);
    SmallMatcher m;
    m.run(data, 0, 31);
    EXPECT_EQ(m.matcher.rawSequences().count, 0u);
}

TEST(ZstdLongDistance, RunsJumpToTheirEnd)
{
    // Inside a run of 'c' the gear hash settles on a value that is a split point at every byte.
    Bytes data = randomBytes(3000, 3);
    data.insert(data.end(), 60000, 'c');
    const Bytes tail = randomBytes(1000, 4);
    data.insert(data.end(), tail.begin(), tail.end());
    SmallMatcher m;
    m.run(data, 0, static_cast<std::uint32_t>(data.size()));
    const ZstdRawSequenceStore& store = m.matcher.rawSequences();
    ASSERT_GE(store.count, 1u);
    EXPECT_LE(store.count, 2u);
    std::uint32_t covered = 0;
    for (std::size_t i = 0; i < store.count; ++i)
        covered += store.sequences[i].matchLength;
    EXPECT_GE(covered, 59000u);
}

TEST(ZstdLongDistance, AFullStoreEndsTheBlockQuietly)
{
    // Room for one sequence only: 40 / 32 + 1.
    Bytes data = randomBytes(60000, 5);
    std::copy_n(data.begin(), 5000, data.begin() + 20000);
    std::copy_n(data.begin() + 10000, 5000, data.begin() + 40000);
    SmallMatcher m(40);
    ASSERT_EQ(m.matcher.rawSequences().sequences.size(), 2u);
    m.run(data, 0, 60000);
    EXPECT_EQ(m.matcher.rawSequences().count, 2u);
    SmallMatcher one(31);
    ASSERT_EQ(one.matcher.rawSequences().sequences.size(), 1u);
    one.run(data, 0, 60000);
    EXPECT_EQ(one.matcher.rawSequences().count, 1u);
}

TEST(ZstdLongDistance, LoweringKeepsTheLowValueAboveZero)
{
    Bytes data = randomBytes(200000, 6);
    SmallMatcher m;
    m.run(data, 0, 131072);
    m.run(data, 131072, 200000);
    EXPECT_EQ(m.matcher.ldmLowValue(), 200000u - 65536 + 1);
    std::vector<std::uint32_t> before;
    for (const auto& e : m.matcher.table())
        before.push_back(e.value);
    m.matcher.lowerPositions(100000);
    EXPECT_EQ(m.matcher.ldmLowValue(), 200000u - 65536 + 1 - 100000);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(m.matcher.table()[i].value, before[i] <= 100000 ? 0 : before[i] - 100000);
    m.matcher.lowerPositions(40000);
    EXPECT_EQ(m.matcher.ldmLowValue(), 1u);
}

}  // namespace
}  // namespace codecs::test
