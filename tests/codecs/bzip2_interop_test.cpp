#include "codecs/bzip2_encoder.h"

#include "peer_tool.h"
#include "test_bytes.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <numeric>

namespace codecs::test {
namespace {

Bytes encodeBzip2(const Bytes& input, std::size_t chunkSize = 1 << 20)
{
    CollectingSink out;
    auto encoder = newBzip2Encoder(out);
    for (std::size_t pos = 0; pos < input.size(); pos += chunkSize)
        encoder->add(std::span(input).subspan(pos, std::min(chunkSize, input.size() - pos)));
    encoder->close();
    return out.joined();
}

Bytes runs(std::size_t count, std::uint64_t seed)
{
    const Bytes choices = randomBytes(count / 8 + 16, seed);
    Bytes out;
    for (std::size_t k = 0; out.size() < count; k += 2) {
        const std::size_t length = 1 + (choices[k % choices.size()] * 5) % 1000;
        out.insert(out.end(), std::min(length, count - out.size()), choices[(k + 1) % choices.size()] % 4);
    }
    return out;
}

Bytes periodic(std::size_t count, std::string_view pattern)
{
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
    return out;
}

Bytes allByteValues(std::size_t rounds)
{
    Bytes out;
    for (std::size_t r = 0; r < rounds; ++r)
        for (int v = 0; v < 256; ++v)
            out.push_back(static_cast<std::uint8_t>((v * 37 + r) & 0xFF));
    return out;
}

// Symbols after move-to-front and zero-run coding of the block's Burrows-Wheeler transform,
// counted the plain way: sort every rotation, take each one's preceding byte.
std::size_t plainSymbolCount(const Bytes& block)
{
    const std::size_t n = block.size();
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t x = block[(a + k) % n];
            const std::uint8_t y = block[(b + k) % n];
            if (x != y)
                return x < y;
        }
        return false;
    });
    std::vector<std::uint8_t> recency;
    for (int v = 0; v < 256; ++v)
        if (std::find(block.begin(), block.end(), v) != block.end())
            recency.push_back(static_cast<std::uint8_t>(v));
    std::size_t symbols = 1;  // the end symbol
    std::size_t zeros = 0;
    const auto flushZeros = [&] {
        // A run of z zeros takes as many symbols as z + 1 has binary digits after the leading one.
        for (std::size_t z = zeros + 1; z > 1; z >>= 1)
            ++symbols;
        zeros = 0;
    };
    for (const std::uint32_t start : order) {
        const std::uint8_t c = block[(start + n - 1) % n];
        const auto at = std::find(recency.begin(), recency.end(), c);
        if (at == recency.begin()) {
            ++zeros;
            continue;
        }
        flushZeros();
        ++symbols;
        recency.erase(at);
        recency.insert(recency.begin(), c);
    }
    flushZeros();
    return symbols;
}

// Reads the number of Huffman tables of the stream's first block.
int tableCountOfFirstBlock(const Bytes& stream)
{
    std::size_t bit = 8 * 4 + 48 + 32 + 1 + 24;
    const auto read = [&](int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++bit)
            value = (value << 1) | ((stream.at(bit / 8) >> (7 - bit % 8)) & 1);
        return value;
    };
    const std::uint32_t sixteens = read(16);
    for (int i = 0; i < 16; ++i)
        if (sixteens & (0x8000u >> i))
            read(16);
    return static_cast<int>(read(3));
}

void expectSameAsPeer(const Bytes& input)
{
    const Bytes ours = encodeBzip2(input, 65536 + 17);
    const ToolRun peer = runTool({"bzip2", "-9", "-c"}, input);
    ASSERT_EQ(peer.exitCode, 0) << peer.errors;
    EXPECT_TRUE(ours == peer.output) << "ours " << ours.size() << " bytes, bzip2 " << peer.output.size() << " bytes";
}

TEST(Bzip2Interop, SingleBlockStreamsEqualThePeerToolsOutput)
{
    ASSERT_TRUE(haveTool("bzip2"));
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"one byte", {'q'}},
        {"text", textBytes(100000, 1)},
        {"pseudo-random", randomBytes(300000, 2)},
        {"long runs", runs(500000, 3)},
        {"periodic pattern", periodic(600000, "abcabd")},
        {"all byte values", allByteValues(300)},
        {"random 9999", randomBytes(9999, 4)},
        {"random 10000", randomBytes(10000, 5)},
        {"text 9999", textBytes(9999, 6)},
        {"text 10000", textBytes(10000, 7)},
        {"text 880 kB", textBytes(880000, 8)},
        {"one value, count byte equal to it", Bytes(510, 0xFB)},
        {"four zeros", Bytes(4, 0)},
        {"runs of 3 4 5 255 256 259", [] {
             Bytes b;
             std::uint8_t v = 1;
             for (const std::size_t run : {3, 4, 5, 255, 256, 259})
                 b.insert(b.end(), run, v++);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameAsPeer(c.input);
    }
}

TEST(Bzip2Interop, TableCountThresholdsMatchThePeer)
{
    ASSERT_TRUE(haveTool("bzip2"));
    const struct {
        std::size_t symbols;
        int tables;
    } cases[] = {{199, 2}, {200, 3}, {599, 3}, {600, 4}, {1199, 4}, {1200, 5}, {2399, 5}, {2400, 6}};
    const Bytes source = randomBytes(4000, 31);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbols);
        // Random bytes give about one symbol a byte; look near that length for an exact count.
        Bytes block;
        for (std::size_t length = c.symbols - 12; length <= c.symbols + 12; ++length) {
            Bytes candidate(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(length));
            if (plainSymbolCount(candidate) == c.symbols) {
                block = candidate;
                break;
            }
        }
        ASSERT_FALSE(block.empty()) << "no block with that symbol count";
        expectSameAsPeer(block);
        EXPECT_EQ(tableCountOfFirstBlock(encodeBzip2(block)), c.tables);
    }
}

TEST(Bzip2Interop, MultiBlockStreamsDecodeWithThePeer)
{
    ASSERT_TRUE(haveTool("bzip2"));
    Bytes fullBlockRuns;
    for (int run = 0; run < 179996; ++run)
        fullBlockRuns.insert(fullBlockRuns.end(), 5, static_cast<std::uint8_t>(1 + run % 2));
    fullBlockRuns.insert(fullBlockRuns.end(), {7, 7, 7, 7, 8, 9, 9, 9});
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"2 MB repetitive", periodic(2000000, "the same line again\n")},
        {"3 MB pseudo-random", randomBytes(3000000, 41)},
        {"2.5 MB text", textBytes(2500000, 42)},
        {"first block at its largest", fullBlockRuns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = encodeBzip2(c.input, 1 << 20);
        const ToolRun check = runTool({"bzip2", "-t"}, stream);
        EXPECT_EQ(check.exitCode, 0) << check.errors;
        const ToolRun decoded = runTool({"bzip2", "-dc"}, stream);
        EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
        EXPECT_TRUE(decoded.output == c.input) << "decoded " << decoded.output.size() << " of " << c.input.size() << " bytes";
    }
}

}  // namespace
}  // namespace codecs::test
