#include "codecs/bzip2_block_coder.h"

#include "codecs/byte_writer.h"
#include <gtest/gtest.h>
#include <vector>

namespace codecs::test {
namespace {

TEST(Bzip2CodeLengths, GivesHuffmanLengthsWithinTheLimit)
{
    const struct {
        const char* name;
        std::vector<std::int32_t> frequencies;
        std::vector<int> lengths;
    } cases[] = {
        {"skewed", {1, 1, 2, 4}, {3, 3, 2, 1}},
        {"uniform", {5, 5, 5, 5}, {2, 2, 2, 2}},
        {"zero counts as one", {0, 0, 6}, {2, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> lengths(c.frequencies.size());
        ASSERT_TRUE(bzip2CodeLengths(lengths.data(), c.frequencies.data(), static_cast<int>(lengths.size()), 17));
        EXPECT_EQ(std::vector<int>(lengths.begin(), lengths.end()), c.lengths);
    }
}

TEST(Bzip2CodeLengths, FlattensTreesDeeperThanTheLimit)
{
    // Fibonacci frequencies make a Huffman tree as deep as there are symbols.
    std::vector<std::int32_t> frequencies = {1, 1};
    while (frequencies.size() < 25)
        frequencies.push_back(frequencies[frequencies.size() - 1] + frequencies[frequencies.size() - 2]);
    for (const int limit : {17, 10}) {
        SCOPED_TRACE(limit);
        std::vector<std::uint8_t> lengths(frequencies.size());
        ASSERT_TRUE(bzip2CodeLengths(lengths.data(), frequencies.data(), static_cast<int>(lengths.size()), limit));
        double kraft = 0;
        for (const std::uint8_t length : lengths) {
            EXPECT_GE(length, 1);
            EXPECT_LE(length, limit);
            kraft += 1.0 / double(1u << length);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        // The most frequent symbol still gets the shortest code.
        EXPECT_EQ(lengths.back(), *std::min_element(lengths.begin(), lengths.end()));
    }
}

TEST(Bzip2CodeLengths, RefusesFrequenciesWhoseSumOverflows)
{
    const std::vector<std::int32_t> frequencies = {1 << 23, 1 << 23};
    std::vector<std::uint8_t> lengths(2);
    EXPECT_FALSE(bzip2CodeLengths(lengths.data(), frequencies.data(), 2, 17));
}

TEST(Bzip2BitWriter, WritesMostSignificantBitFirstAndPads)
{
    GrowableByteBuffer out;
    Bzip2BitWriter bits(out);
    bits.writeBits(1, 1);
    bits.writeBits(3, 0b010);
    bits.writeBits(32, 0xDEADBEEF);
    bits.writeBits(2, 0b11);
    bits.padToByte();
    bits.padToByte();
    const auto bytes = out.takeBytes();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              (std::vector<std::uint8_t>{0xAD, 0xEA, 0xDB, 0xEE, 0xFC}));
}

}  // namespace
}  // namespace codecs::test
