#include "codecs/zstd_presplit.h"

#include "codecs/zstd_parameters.h"
#include "test_bytes.h"
#include <gtest/gtest.h>
#include <string_view>

namespace codecs::test {
namespace {

constexpr std::size_t kBlock = 131072;

Bytes textOf(std::size_t size)
{
    const std::string_view text = "a block of plain words, then noise where the statistics change. ";
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), text.begin(), text.end());
    out.resize(size);
    return out;
}

Bytes textThenRandom(std::size_t textSize)
{
    Bytes out = textOf(textSize);
    const Bytes noise = randomBytes(kBlock - textSize, 12);
    out.insert(out.end(), noise.begin(), noise.end());
    return out;
}

// Levels 0 to 4 of the splitter, through the strategies that select them.
const int kLevelsByStrategy[][2] = {{1, 0}, {3, 1}, {5, 2}, {9, 3}, {16, 4}};

std::size_t choose(const Bytes& block, int level, std::size_t remaining, std::int64_t savings)
{
    BlockPreSplitter splitter;
    return chooseBlockSize(splitter, block.data(), 0, remaining, kBlock, selectParameters(level, 1 << 20), savings);
}

TEST(ZstdPreSplitter, SplitsOnlyFullBlocksOfSavingFrames)
{
    const Bytes block = textThenRandom(40000);
    for (const auto& [level, splitterLevel] : kLevelsByStrategy) {
        SCOPED_TRACE(splitterLevel);
        ASSERT_EQ(selectParameters(level, 1 << 20).preSplitterLevel(), splitterLevel);
        EXPECT_EQ(choose(block, level, kBlock, 0), kBlock);
        EXPECT_EQ(choose(block, level, kBlock, 2), kBlock);
        EXPECT_EQ(choose(block, level, kBlock - 1, 1000), kBlock - 1);
        EXPECT_EQ(choose(Bytes(kBlock, 'k'), level, kBlock, 1000), kBlock);
        EXPECT_LT(choose(block, level, 5 * kBlock, 1000), kBlock);
    }
}

TEST(ZstdPreSplitter, BorderSamplesCutAtQuarters)
{
    for (const std::size_t textSize : {std::size_t{10000}, std::size_t{40000}, std::size_t{65536}, std::size_t{90000},
                                       std::size_t{120000}}) {
        SCOPED_TRACE(textSize);
        const std::size_t cut = choose(textThenRandom(textSize), 1, kBlock, 1000);
        EXPECT_TRUE(cut == 32768 || cut == 65536 || cut == 98304) << cut;
    }
    EXPECT_EQ(choose(textThenRandom(65536), 1, kBlock, 1000), 65536u);
    EXPECT_EQ(choose(textThenRandom(20000), 1, kBlock, 1000), 32768u);
    EXPECT_EQ(choose(textThenRandom(110000), 1, kBlock, 1000), 98304u);
}

TEST(ZstdPreSplitter, ChunksCutAtMultiplesOf8192)
{
    for (const auto& [level, splitterLevel] : kLevelsByStrategy) {
        if (splitterLevel == 0)
            continue;
        SCOPED_TRACE(splitterLevel);
        for (const std::size_t textSize : {std::size_t{20000}, std::size_t{50000}, std::size_t{100000}}) {
            const std::size_t cut = choose(textThenRandom(textSize), level, kBlock, 1000);
            EXPECT_EQ(cut % 8192, 0u) << cut;
            EXPECT_GE(cut + 8192, textSize - textSize % 8192);
            EXPECT_LE(cut, textSize + 8192);
        }
        EXPECT_EQ(choose(textOf(kBlock), level, kBlock, 1000), kBlock);
    }
}

TEST(ZstdPreSplitter, DistancesUse64Bits)
{
    std::uint32_t a[256] = {};
    std::uint32_t b[256] = {};
    a[0] = 100000;
    b[1] = 100000;
    EXPECT_EQ(detail::fingerprintDistance(a, 100000, b, 100000, 8), 20000000000ull);
}

}  // namespace
}  // namespace codecs::test
