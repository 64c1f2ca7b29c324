#include "codecs/zstd_fse.h"

#include "codecs/zstd_dec_internal.h"
#include "codecs/zstd_errors.h"
#include "codecs/zstd_sequences.h"
#include "test_bytes.h"
#include "zstd_test_support.h"
#include <gtest/gtest.h>
#include <cmath>
#include <numeric>

namespace codecs::test {
namespace {

int stateSum(const std::int16_t* normalized, int maxSymbol)
{
    int sum = 0;
    for (int s = 0; s <= maxSymbol; ++s)
        sum += normalized[s] == -1 ? 1 : normalized[s];
    return sum;
}

TEST(ZstdFse, OptimalTableLog)
{
    const struct {
        int maxLog;
        std::uint64_t total;
        int maxSymbol;
        int expected;
    } cases[] = {
        {9, 1, 0, 5}, {9, 0, 0, 5}, {9, 1000, 35, 7}, {9, 100000, 35, 9}, {8, 100000, 31, 8},
        {6, 100000, 12, 6}, {6, 40, 11, 5}, {9, 20, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " symbols up to " << c.maxSymbol);
        EXPECT_EQ(fseOptimalTableLog(c.maxLog, c.total, c.maxSymbol), c.expected);
    }
}

TEST(ZstdFse, InverseProbabilityTable)
{
    EXPECT_EQ(inverseProbabilityLog256[0], 0);
    EXPECT_EQ(inverseProbabilityLog256[1], 2048);
    EXPECT_EQ(inverseProbabilityLog256[2], 1792);
    EXPECT_EQ(inverseProbabilityLog256[3], 1642);
    EXPECT_EQ(inverseProbabilityLog256[255], 1);
    // Entry k is the largest k with x * 2^(k/256) <= 256.
    for (int x = 1; x < 256; ++x) {
        SCOPED_TRACE(x);
        const long double k = inverseProbabilityLog256[static_cast<std::size_t>(x)];
        EXPECT_LE(x * std::pow(2.0L, k / 256), 256.0L + 1e-12L);
        EXPECT_GT(x * std::pow(2.0L, (k + 1) / 256), 256.0L);
    }
}

TEST(ZstdFse, NormalisationRefusesOneSymbolHoldingEverything)
{
    std::uint32_t counts[4] = {0, 0, 500, 0};
    std::int16_t normalized[4];
    EXPECT_FALSE(normalizeFseCounts(normalized, counts, 500, 3, 6, false));
}

TEST(ZstdFse, NormalisedDistributionsFillTheTable)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> counts;
        int tableLog;
        bool low;
    };
    std::vector<Case> cases = {
        {"skewed", {900, 50, 30, 10, 5, 3, 1, 1}, 6, false},
        {"fallback", std::vector<std::uint32_t>(20, 50), 5, false},
        {"tiny counts", {4000, 3000, 1, 1, 1, 0, 2, 1}, 9, true},
        {"flat", std::vector<std::uint32_t>(36, 1000), 9, true},
    };
    const Bytes noise = randomBytes(53, 7);
    std::vector<std::uint32_t> mixed(noise.begin(), noise.end());
    cases.push_back({"random", mixed, 9, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int maxSymbol = static_cast<int>(c.counts.size()) - 1;
        const std::uint64_t total = std::accumulate(c.counts.begin(), c.counts.end(), std::uint64_t{0});
        std::int16_t normalized[64];
        ASSERT_TRUE(normalizeFseCounts(normalized, c.counts.data(), total, maxSymbol, c.tableLog, c.low));
        EXPECT_EQ(stateSum(normalized, maxSymbol), 1 << c.tableLog);
        for (int s = 0; s <= maxSymbol; ++s)
            EXPECT_EQ(normalized[s] != 0, c.counts[static_cast<std::size_t>(s)] != 0) << s;

        std::uint8_t description[512];
        const std::size_t length = writeFseTableDescription(description, 3, normalized, maxSymbol, c.tableLog);
        const FseDistribution read = readFseDescription(description + 3, length);
        EXPECT_EQ(read.bytes, length);
        EXPECT_EQ(read.tableLog, c.tableLog);
        for (int s = 0; s <= maxSymbol; ++s)
            EXPECT_EQ(s < static_cast<int>(read.values.size()) ? read.values[static_cast<std::size_t>(s)] : 0,
                      normalized[s]);

        // The decoder's own spreading puts every symbol where the encoder's does.
        const int tableSize = 1 << c.tableLog;
        std::uint8_t spread[512];
        std::uint8_t decoderSpread[512];
        std::uint16_t stateCounts[64];
        std::uint16_t decoderCounts[64];
        spreadFseSymbols(normalized, maxSymbol, tableSize, spread, stateCounts);
        detail::spreadForDecoding(normalized, maxSymbol, tableSize, decoderSpread, decoderCounts);
        EXPECT_TRUE(std::equal(spread, spread + tableSize, decoderSpread));
        EXPECT_TRUE(std::equal(stateCounts, stateCounts + maxSymbol + 1, decoderCounts));
    }
}

TEST(ZstdFse, LowProbabilitySymbolsTakeTheTopOfTheSpread)
{
    // 2,048 symbols in all; symbols 2 and 3 are rare enough to get -1.
    std::uint32_t counts[4] = {1200, 840, 4, 4};
    std::int16_t normalized[4];
    ASSERT_TRUE(normalizeFseCounts(normalized, counts, 2048, 3, 8, true));
    EXPECT_EQ(normalized[2], -1);
    EXPECT_EQ(normalized[3], -1);
    std::uint8_t spread[256];
    std::uint16_t stateCounts[4];
    const int high = spreadFseSymbols(normalized, 3, 256, spread, stateCounts);
    EXPECT_EQ(high, 253);
    EXPECT_EQ(spread[255], 2);
    EXPECT_EQ(spread[254], 3);
    EXPECT_EQ(stateCounts[2], 1);
    EXPECT_EQ(stateCounts[0], normalized[0]);

    std::uint8_t description[64];
    const std::size_t length = writeFseTableDescription(description, 0, normalized, 3, 8);
    const FseDistribution read = readFseDescription(description, length);
    EXPECT_EQ(read.values, (std::vector<int>{normalized[0], normalized[1], -1, -1}));
}

TEST(ZstdFse, DescriptionRejectsWrongSums)
{
    std::uint8_t out[64];
    const std::int16_t over[3] = {20, 20, 0};
    EXPECT_THROW(writeFseTableDescription(out, 0, over, 2, 5), ZstdFseEncoderException);
    const std::int16_t under[3] = {10, 10, 0};
    EXPECT_THROW(writeFseTableDescription(out, 0, under, 2, 5), ZstdFseEncoderException);
    std::uint8_t spread[32];
    try {
        spreadFseSymbols(under, 2, 32, spread);
        FAIL() << "no error";
    } catch (const ZstdCodecError& e) {
        EXPECT_EQ(e.text(), "ZstdFseException: Table spread did not return to its start");
        EXPECT_NE(dynamic_cast<const ZstdFseException*>(&e), nullptr);
    }
    // The decoder's spreading refuses the same, and more states than the table holds, with or
    // without symbols below one state.
    const std::int16_t lowUnder[3] = {10, -1, 10};
    const std::int16_t lowOver[3] = {20, -1, 20};
    std::uint16_t stateCounts[3];
    for (const std::int16_t* counts : {under, over, lowUnder, lowOver})
        EXPECT_THROW(detail::spreadForDecoding(counts, 2, 32, spread, stateCounts), ZstdFseException);
}

// Symbols coded with the predefined literal-length table decode back with a decoder built from the
// format's rules.
TEST(ZstdFse, PredefinedTableRoundTrip)
{
    const std::vector<int> values(kLiteralLengthDefaultDistribution.begin(), kLiteralLengthDefaultDistribution.end());
    FseEncodingTable table(9, 36);
    FseScratch scratch;
    buildFseTable(table, kLiteralLengthDefaultDistribution.data(), 35, 6, scratch);
    const Bytes noise = randomBytes(5000, 3);
    std::vector<unsigned> symbols;
    for (const std::uint8_t b : noise)
        symbols.push_back(b % 36);

    std::vector<std::uint8_t> stream(symbols.size() * 2 + 16);
    detail::ZstdBitWriter bits(stream.data());
    FseEncoderState state;
    state.init(table, symbols.back());
    for (std::size_t i = symbols.size() - 1; i > 0; --i)
        state.encode(bits, symbols[i - 1]);
    state.flush(bits);
    stream.resize(bits.finish());

    const FseDecodingTable decoding(values, 6);
    BackwardBitReader reader(stream.data(), stream.size());
    std::size_t decoderState = reader.read(6);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const auto& entry = decoding.entries[decoderState];
        ASSERT_EQ(static_cast<unsigned>(entry.symbol), symbols[i]) << i;
        if (i + 1 < symbols.size())
            decoderState = static_cast<std::size_t>(entry.base) + reader.read(entry.bits);
    }
    EXPECT_EQ(reader.bitsLeft(), 0u);
    EXPECT_EQ(reader.overrun(), 0);
}

TEST(ZstdFse, CostEstimates)
{
    const std::uint32_t counts[4] = {128, 64, 32, 32};
    // Entropy: 128 x 1 + 64 x 2 + 2 x 32 x 3 bits.
    EXPECT_EQ(entropyCost(counts, 3, 256), 448u);
    const std::int16_t flat[4] = {16, 16, 16, 16};
    EXPECT_EQ(predefinedTableCost(flat, 6, counts, 3), 512u);

    FseEncodingTable table(9, 36);
    FseScratch scratch;
    const std::int16_t distribution[4] = {32, 16, 8, 8};
    buildFseTable(table, distribution, 3, 6, scratch);
    EXPECT_EQ(repeatTableCost(table, counts, 3) / 256, 448);
    const std::uint32_t wider[5] = {1, 1, 1, 1, 1};
    EXPECT_LT(repeatTableCost(table, wider, 4), 0);
    EXPECT_GT(fseHeaderCost(counts, 256, 3, 6, scratch), 0u);
}

}  // namespace
}  // namespace codecs::test
