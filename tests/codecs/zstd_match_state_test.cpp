#include "codecs/zstd_match_state.h"

#include "test_bytes.h"
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace codecs::test {
namespace {

struct FinderFixture {
    FinderFixture(int level, std::int64_t contentSize)
        : parameters(selectParameters(level, contentSize)), state(parameters), store(parameters)
    {
    }
    // Runs the block finder over data, which fills a heap buffer exactly: reads past its end
    // are caught under AddressSanitizer.
    void run(const Bytes& data, std::uint32_t blockStart = 0)
    {
        buffer = std::make_unique<std::uint8_t[]>(data.size());
        std::copy(data.begin(), data.end(), buffer.get());
        state.buildSequences({buffer.get(), data.size()}, blockStart, static_cast<std::uint32_t>(data.size()), 0, store,
                             reps);
    }

    ZstdParameters parameters;
    ZstdMatchState state;
    ZstdSequenceStore store;
    ZstdRepeatOffsets reps{1, 4, 8};
    std::unique_ptr<std::uint8_t[]> buffer;
};

// Rebuilds the block from the store, resolving offsets as a decoder would.
Bytes replay(const ZstdSequenceStore& store, ZstdRepeatOffsets reps)
{
    Bytes out;
    std::size_t literal = 0;
    for (std::size_t i = 0; i < store.sequenceCount; ++i) {
        const ZstdSequence& s = store.sequences[i];
        out.insert(out.end(), store.literals.begin() + static_cast<std::ptrdiff_t>(literal),
                   store.literals.begin() + static_cast<std::ptrdiff_t>(literal + s.literalLength));
        literal += s.literalLength;
        std::uint32_t offset;
        if (s.offsetCode > 3) {
            offset = s.offsetCode - 3;
            reps = {offset, reps[0], reps[1]};
        } else {
            const std::uint32_t r = s.offsetCode - 1 + (s.literalLength == 0 ? 1 : 0);
            offset = r == 3 ? reps[0] - 1 : reps[r];
            if (r == 1)
                reps = {offset, reps[0], reps[2]};
            else if (r >= 2)
                reps = {offset, reps[0], reps[1]};
        }
        for (std::uint32_t k = 0; k < s.matchLengthMinus3 + 3; ++k)
            out.push_back(out[out.size() - offset]);
    }
    out.insert(out.end(), store.literals.begin() + static_cast<std::ptrdiff_t>(literal),
               store.literals.begin() + static_cast<std::ptrdiff_t>(store.literalCount));
    return out;
}

TEST(ZstdMatchState, CatchUpAfterLongMatches)
{
    for (const auto& [distance, expected] : {std::pair{1000u, 192u}, std::pair{500u, 116u}, std::pair{300u, 0u}}) {
        SCOPED_TRACE(distance);
        FinderFixture f(1, 1 << 20);
        f.state.nextToUpdate = 0;
        f.run(Bytes(distance + 100, 7), distance);
        EXPECT_EQ(f.state.nextToUpdate, expected == 0 ? 0 : distance - expected);
    }
}

TEST(ZstdMatchState, LoweringPositions)
{
    {
        FinderFixture f(1, 1 << 20);
        f.state.hashTable[0] = 100;
        f.state.hashTable[1] = 101;
        f.state.hashTable[2] = 250;
        f.state.nextToUpdate = 50;
        f.state.prefixStart = 300;
        f.state.lowerPositions(100);
        EXPECT_EQ(f.state.hashTable[0], 0u);
        EXPECT_EQ(f.state.hashTable[1], 1u);
        EXPECT_EQ(f.state.hashTable[2], 150u);
        EXPECT_EQ(f.state.nextToUpdate, 0u);
        EXPECT_EQ(f.state.prefixStart, 200u);
    }
    {
        // A binary-tree state: 1 marks a queued node and stays.
        const ZstdParameters tree = selectParameters(9, 10000);
        ASSERT_EQ(tree.matcherKind, 4);
        ZstdMatchState state(tree);
        state.chainTable[0] = 1;
        state.chainTable[1] = 101;
        state.chainTable[2] = 102;
        state.hashTable[0] = 100;
        state.lowerPositions(100);
        EXPECT_EQ(state.chainTable[0], 1u);
        EXPECT_EQ(state.chainTable[1], 0u);
        EXPECT_EQ(state.chainTable[2], 2u);
        EXPECT_EQ(state.hashTable[0], 0u);
    }
}

TEST(ZstdMatchState, TablesOfEveryMatcherKind)
{
    const struct {
        int level;
        std::int64_t size;
        std::size_t hash, chain, row, hash3;
    } cases[] = {
        {1, 1 << 20, 1 << 14, 1, 0, 1},        {3, 1 << 20, 1 << 17, 1 << 16, 0, 1},
        {5, 1 << 20, 1, 1, 1 << 19, 1},        {5, 10000, 1 << 14, 1 << 14, 0, 1},
        {13, 1 << 20, 1 << 21, 1 << 21, 0, 1}, {19, 1 << 20, 1 << 21, 1 << 21, 0, 1 << 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const ZstdParameters p = selectParameters(c.level, c.size);
        const ZstdMatchState state(p);
        EXPECT_EQ(state.hashTable.size(), c.hash);
        EXPECT_EQ(state.chainTable.size(), c.chain);
        EXPECT_EQ(state.rowTable.size(), c.row);
        EXPECT_EQ(state.hash3Table.size(), c.hash3);
        EXPECT_EQ(state.tableEntries(), c.hash + c.chain + c.row + c.hash3);
    }
}

TEST(ZstdMatchState, CountMatchStopsAtItsLimit)
{
    const Bytes data(64, 'z');
    EXPECT_EQ(countMatch(data.data(), 20, 10, 23), 3u);
    EXPECT_EQ(countMatch(data.data(), 20, 10, 64), 44u);
    Bytes varied = data;
    varied[45] = 'y';
    EXPECT_EQ(countMatch(varied.data(), 20, 10, 64), 25u);
    EXPECT_EQ(countMatch(varied.data(), 20, 10, 30), 10u);
}

TEST(ZstdMatchState, LiteralRunsAreCopied)
{
    const ZstdParameters p = selectParameters(1, 1 << 20);
    ZstdSequenceStore store(p);
    std::fill(store.literals.begin(), store.literals.end(), 0xEE);
    const Bytes data = randomBytes(100, 1);
    storeSequence(store, {data.data(), data.size()}, 3, 17, 4, 1);
    EXPECT_TRUE(std::equal(data.begin() + 3, data.begin() + 20, store.literals.begin()));
    EXPECT_EQ(store.literals[17], 0xEE);
    storeSequence(store, {data.data(), data.size()}, 30, 5, 4, 1);
    EXPECT_EQ(store.literalCount, 22u);
    EXPECT_TRUE(std::equal(data.begin() + 30, data.begin() + 35, store.literals.begin() + 17));
    EXPECT_EQ(store.sequenceCount, 2u);
}

TEST(ZstdFastFinders, ShortBlocksAreLiterals)
{
    for (const int level : {1, 3}) {
        FinderFixture f(level, 1 << 20);
        f.run(Bytes(8, 'a'));
        EXPECT_EQ(f.store.sequenceCount, 0u);
        EXPECT_EQ(f.store.literalCount, 8u);
    }
}

TEST(ZstdFastFinders, OneRepeatedByte)
{
    FinderFixture f(1, 1 << 20);
    f.run(Bytes(5000, 'q'));
    ASSERT_EQ(f.store.sequenceCount, 1u);
    EXPECT_EQ(f.store.sequences[0].literalLength, 2u);
    EXPECT_EQ(f.store.sequences[0].offsetCode, 1u);
    EXPECT_EQ(f.store.sequences[0].matchLengthMinus3 + 3, 4998u);
    EXPECT_EQ(f.reps, (ZstdRepeatOffsets{1, 4, 8}));
}

TEST(ZstdFastFinders, FirstBlockSetsTheSecondOffsetAside)
{
    for (const int level : {1, 3}) {
        SCOPED_TRACE(level);
        FinderFixture noMatch(level, 1 << 20);
        noMatch.run(randomBytes(3000, 5));
        EXPECT_EQ(noMatch.reps, (ZstdRepeatOffsets{1, 4, 8}));

        FinderFixture period(level, 1 << 20);
        Bytes data;
        for (int i = 0; i < 1000; ++i)
            data.push_back(static_cast<std::uint8_t>("wxyz"[i % 4]));
        period.run(data);
        ASSERT_GE(period.store.sequenceCount, 1u);
        EXPECT_EQ(period.store.sequences[0].offsetCode, 4u + 3);
        EXPECT_EQ(period.reps, (ZstdRepeatOffsets{4, 1, 8}));
    }
}

TEST(ZstdFastFinders, StepGrowsAfterMisses)
{
    FinderFixture f(-5, 1 << 20);
    f.run(randomBytes(400, 8));
    std::set<std::uint32_t> inserted;
    for (const std::uint32_t v : f.state.hashTable)
        if (v != 0)
            inserted.insert(v - 1);
    // Scans visit p0 and p0 + 1; p0 advances by 6, and by 7 once 128 positions are behind.
    std::set<std::uint32_t> expected;
    std::uint32_t step = 6, p0 = 1, p2 = 7, mark = 129;
    while (p2 + 1 < 392) {
        expected.insert(p0);
        expected.insert(p0 + 1);
        p0 = p2;
        p2 += step;
        if (p2 >= mark) {
            ++step;
            mark += 128;
        }
    }
    EXPECT_EQ(inserted, expected);
    EXPECT_TRUE(inserted.count(127) && inserted.count(133) && inserted.count(140));
}

TEST(ZstdFastFinders, SequencesRebuildTheBlock)
{
    Bytes data;
    const std::string_view words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon "};
    const Bytes noise = randomBytes(20000, 3);
    for (std::size_t i = 0; data.size() < 60000; ++i) {
        const auto w = words[noise[i % noise.size()] % 5];
        data.insert(data.end(), w.begin(), w.end());
        if (noise[(i * 7) % noise.size()] < 20)
            data.push_back(noise[i % noise.size()]);
    }
    for (const int level : {-5, -1, 1, 2, 3, 4}) {
        SCOPED_TRACE(level);
        FinderFixture f(level, 1 << 20);
        const ZstdRepeatOffsets start = f.reps;
        f.run(data);
        EXPECT_GT(f.store.sequenceCount, 100u);
        EXPECT_EQ(replay(f.store, start), data);
    }
}

}  // namespace
}  // namespace codecs::test
