#include "codecs/zstd_huffman.h"

#include "test_bytes.h"
#include "zstd_test_support.h"
#include <gtest/gtest.h>
#include <array>
#include <map>

namespace codecs::test {
namespace {

using Counts = std::array<std::uint32_t, 256>;

Counts countBytes(const Bytes& data)
{
    Counts counts{};
    for (const std::uint8_t b : data)
        ++counts[b];
    return counts;
}

std::uint64_t kraftSum(const HuffmanTable& table)
{
    std::uint64_t sum = 0;
    for (int s = 0; s <= table.maxSymbol; ++s)
        if (table.length[static_cast<std::size_t>(s)] != 0)
            sum += std::uint64_t{1} << (table.tableLog - table.length[static_cast<std::size_t>(s)]);
    return sum;
}

// Weights as a decoder reads them from a tree description (the last one implied, not included).
std::vector<int> readWeights(const std::uint8_t* data)
{
    std::vector<int> weights;
    const int header = data[0];
    if (header >= 128) {
        const int count = header - 127;
        for (int i = 0; i < count; ++i)
            weights.push_back(i % 2 == 0 ? data[1 + i / 2] >> 4 : data[1 + i / 2] & 15);
        return weights;
    }
    const FseDistribution distribution = readFseDescription(data + 1, static_cast<std::size_t>(header));
    const FseDecodingTable table(distribution.values, distribution.tableLog);
    BackwardBitReader bits(data + 1 + distribution.bytes, static_cast<std::size_t>(header) - distribution.bytes);
    std::size_t states[2];
    states[0] = bits.read(distribution.tableLog);
    states[1] = bits.read(distribution.tableLog);
    for (int which = 0;; which ^= 1) {
        const auto& entry = table.entries[states[which]];
        weights.push_back(entry.symbol);
        states[which] = static_cast<std::size_t>(entry.base) + bits.read(entry.bits);
        if (bits.overrun() > 0) {
            weights.push_back(table.entries[states[which ^ 1]].symbol);
            break;
        }
        if (weights.size() > 255)
            throw std::runtime_error("weights do not end");
    }
    return weights;
}

// Decodes Huffman streams with the table's own code book, bit by bit.
Bytes decodeStreams(const HuffmanTable& table, const std::uint8_t* data, std::size_t size, std::size_t literals)
{
    std::map<std::pair<int, int>, std::uint8_t> book;
    for (int s = 0; s < 256; ++s)
        if (table.length[static_cast<std::size_t>(s)] != 0)
            book[{table.length[static_cast<std::size_t>(s)], table.code[static_cast<std::size_t>(s)]}] =
                static_cast<std::uint8_t>(s);
    auto decodeOne = [&](const std::uint8_t* stream, std::size_t length, std::size_t count, Bytes& out) {
        BackwardBitReader bits(stream, length);
        for (std::size_t i = 0; i < count; ++i) {
            int code = 0;
            for (int len = 1;; ++len) {
                code = (code << 1) | static_cast<int>(bits.read(1));
                auto found = book.find({len, code});
                if (found != book.end()) {
                    out.push_back(found->second);
                    break;
                }
                if (len > 11)
                    throw std::runtime_error("no code");
            }
        }
        if (bits.bitsLeft() != 0)
            throw std::runtime_error("stream longer than its literals");
    };
    Bytes out;
    if (literals < 256) {
        decodeOne(data, size, literals, out);
        return out;
    }
    const std::size_t segment = (literals + 3) / 4;
    std::size_t lengths[4];
    for (int i = 0; i < 3; ++i)
        lengths[i] = data[2 * i] | (std::size_t{data[2 * i + 1]} << 8);
    lengths[3] = size - 6 - lengths[0] - lengths[1] - lengths[2];
    const std::uint8_t* stream = data + 6;
    for (int i = 0; i < 4; ++i) {
        decodeOne(stream, lengths[i], i < 3 ? segment : literals - 3 * segment, out);
        stream += lengths[i];
    }
    return out;
}

TEST(ZstdHuffman, TwoValuesGetOneBitCodes)
{
    Counts counts{};
    counts['a'] = 700;
    counts['z'] = 300;
    HuffmanTable table;
    ASSERT_TRUE(buildHuffmanTable(table, counts.data(), 1000));
    EXPECT_EQ(table.tableLog, 1);
    EXPECT_EQ(table.length['a'], 1);
    EXPECT_EQ(table.length['z'], 1);
    EXPECT_NE(table.code['a'], table.code['z']);

    Counts single{};
    single['q'] = 10;
    EXPECT_FALSE(buildHuffmanTable(table, single.data(), 10));
}

TEST(ZstdHuffman, EqualCountsOf164KeepTheirOrderUpToEight)
{
    for (const int values : {8, 9}) {
        SCOPED_TRACE(values);
        Counts counts{};
        for (int i = 0; i < values; ++i)
            counts[static_cast<std::size_t>(10 + i)] = 164;
        HuffmanTable table;
        table.maxSymbol = 10 + values - 1;
        detail::sortHuffmanLeaves(table, counts.data());
        std::vector<int> order;
        for (int i = 0; i < values; ++i)
            order.push_back(table.nodeSymbol[static_cast<std::size_t>(i)]);
        std::vector<int> expected;
        if (values == 9)
            expected.push_back(18);
        for (int i = 0; i < 8; ++i)
            expected.push_back(10 + i);
        EXPECT_EQ(order, expected);
    }
}

TEST(ZstdHuffman, DeepTreesAreLimitedToElevenBits)
{
    Counts counts{};
    std::uint32_t count = 1;
    for (int s = 0; s < 256; ++s) {
        counts[static_cast<std::size_t>(s)] = count;
        if (s >= 230)
            count *= 2;
    }
    HuffmanTable table;
    table.maxSymbol = 255;
    detail::sortHuffmanLeaves(table, counts.data());
    detail::buildHuffmanTree(table);
    int natural = 0;
    for (int i = 0; i < table.leafCount; ++i)
        natural = std::max<int>(natural, table.nodeLength[static_cast<std::size_t>(i)]);
    EXPECT_GE(natural, 20);

    ASSERT_TRUE(buildHuffmanTable(table, counts.data(), 1u << 27));
    EXPECT_EQ(table.tableLog, 11);
    for (int s = 0; s < 256; ++s) {
        EXPECT_GE(table.length[static_cast<std::size_t>(s)], 1);
        EXPECT_LE(table.length[static_cast<std::size_t>(s)], 11);
    }
    EXPECT_EQ(kraftSum(table), 1u << 11);
}

TEST(ZstdHuffman, StreamsAndDescriptionsDecode)
{
    const struct {
        const char* name;
        Bytes literals;
        bool fourStreams;
    } cases[] = {
        {"255 literals", Bytes(255, 'a'), false},
        {"256 literals", Bytes(256, 'a'), true},
        {"text", Bytes(), true},
        {"all values", randomBytes(3000, 5), true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (c.literals.empty()) {
            const std::string_view text = "the quick brown fox jumps over the lazy dog, again and again; ";
            while (c.literals.size() < 5000)
                c.literals.insert(c.literals.end(), text.begin(), text.end());
        }
        // Mix in a few other bytes so that there are at least two values.
        for (std::size_t i = 0; i < c.literals.size(); i += 7)
            c.literals[i] = static_cast<std::uint8_t>('b' + i % 5);
        const Counts counts = countBytes(c.literals);
        for (const bool search : {false, true}) {
            HuffmanTable table;
            table.searchTableLog = search;
            ASSERT_TRUE(buildHuffmanTable(table, counts.data(), c.literals.size()));
            EXPECT_EQ(kraftSum(table), std::uint64_t{1} << table.tableLog);
            std::vector<std::uint8_t> out(c.literals.size() * 2 + 64);
            const int length = huffmanCompressLiterals(table, out.data(), 0, c.literals.data(), 0, c.literals.size());
            ASSERT_GT(length, 0);
            EXPECT_EQ(decodeStreams(table, out.data(), static_cast<std::size_t>(length), c.literals.size()), c.literals);
            if (c.fourStreams) {
                EXPECT_GE(length, 10);  // jump table and four streams
            }

            std::uint8_t description[256];
            const int described = writeHuffmanTableDescription(table, description, 0);
            ASSERT_GT(described, 0);
            const std::vector<int> weights = readWeights(description);
            ASSERT_EQ(weights.size(), static_cast<std::size_t>(table.maxSymbol));
            for (int s = 0; s < table.maxSymbol; ++s) {
                const int len = table.length[static_cast<std::size_t>(s)];
                EXPECT_EQ(weights[static_cast<std::size_t>(s)], len == 0 ? 0 : table.tableLog + 1 - len) << s;
            }
        }
    }
}

TEST(ZstdHuffman, TableLogSearchOnFlatValues)
{
    Counts counts{};
    for (int s = 0; s < 32; ++s)
        counts[static_cast<std::size_t>(s)] = 100;
    HuffmanTable table;
    table.searchTableLog = true;
    ASSERT_TRUE(buildHuffmanTable(table, counts.data(), 3200));
    EXPECT_EQ(table.tableLog, 5);
    for (int s = 0; s < 32; ++s)
        EXPECT_EQ(table.length[static_cast<std::size_t>(s)], 5);
}

TEST(ZstdHuffman, TooManyWeightsWithoutGainCannotBeDescribed)
{
    HuffmanTable table;
    table.maxSymbol = 129;
    table.tableLog = 11;
    const Bytes noise = randomBytes(130, 11);
    for (int s = 0; s <= 129; ++s)
        table.length[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(noise[static_cast<std::size_t>(s)] % 12);
    std::uint8_t description[256];
    EXPECT_EQ(writeHuffmanTableDescription(table, description, 0), -1);
}

TEST(ZstdHuffman, EncodedSizeNeedsEveryCode)
{
    Counts counts{};
    counts['a'] = 10;
    counts['b'] = 5;
    HuffmanTable table;
    ASSERT_TRUE(buildHuffmanTable(table, counts.data(), 15));
    EXPECT_EQ(huffmanEncodedSize(table, counts.data()), 15);
    counts['c'] = 1;
    EXPECT_EQ(huffmanEncodedSize(table, counts.data()), -1);
}

}  // namespace
}  // namespace codecs::test
