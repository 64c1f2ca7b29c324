// Frames of the lazy, optimal and long-distance levels against the standard zstd tool.
#include "codecs/zstd_encoder.h"

#include "codecs/byte_writer.h"
#include "codecs/zstd_byte_source.h"
#include "peer_tool.h"
#include "test_bytes.h"
#include "zstd_test_support.h"
#include <gtest/gtest.h>
#include <string>

namespace codecs::test {
namespace {

enum class Kind { Text, Random, Zeros, Periodic, Mixed };

Bytes dataOf(Kind kind, std::size_t size, std::uint64_t seed)
{
    switch (kind) {
    case Kind::Text: return textBytes(size, seed);
    case Kind::Random: return randomBytes(size, seed);
    case Kind::Zeros: return Bytes(size, 0);
    case Kind::Periodic: {
        const Bytes period = randomBytes(3001, seed);
        Bytes out(size);
        for (std::size_t i = 0; i < size; ++i)
            out[i] = period[i % period.size()];
        return out;
    }
    case Kind::Mixed: {
        Bytes out;
        for (std::uint64_t part = 0; out.size() < size; ++part) {
            const Bytes piece = dataOf(static_cast<Kind>(part % 4), 40000 + (part * 7919) % 50000, seed + part);
            out.insert(out.end(), piece.begin(), piece.end());
            if (part % 3 == 2 && out.size() > 300000) {
                // An older stretch again, a few hundred KiB back.
                const std::size_t from = out.size() - 300000;
                out.insert(out.end(), out.begin() + static_cast<std::ptrdiff_t>(from),
                           out.begin() + static_cast<std::ptrdiff_t>(from + 30000));
            }
        }
        out.resize(size);
        return out;
    }
    }
    return {};
}

Bytes encodeStream(const Bytes& input, int level)
{
    CollectingSink sink;
    auto encoder = newZstdEncoder(sink, static_cast<std::int64_t>(input.size()), level);
    for (std::size_t pos = 0; pos < input.size(); pos += 1 << 20)
        encoder->add(std::span(input).subspan(pos, std::min<std::size_t>(1 << 20, input.size() - pos)));
    encoder->close();
    return sink.joined();
}

Bytes encodeEntry(const Bytes& input, int level)
{
    MemoryByteSource source(input);
    GrowableByteBuffer out;
    compressZstdEntry(source, static_cast<std::int64_t>(input.size()), level, out);
    const auto bytes = out.takeBytes();
    return Bytes(bytes.begin(), bytes.end());
}

std::string windowOf(const Bytes& frame)
{
    const ToolRun listing = runTool({"zstd", "-lv", "@input"}, frame);
    const std::string text(listing.output.begin(), listing.output.end());
    const std::size_t at = text.find("Window Size: ");
    const std::size_t open = text.find('(', at);
    const std::size_t close = text.find(" B)", at);
    if (at == std::string::npos || open == std::string::npos || close == std::string::npos)
        return "?";
    return text.substr(open + 1, close - open - 1);
}

struct Case {
    int level;
    std::size_t size;
    Kind kind;
};

// Every case through the stream encoder and, below 8 MiB, through the entry path too; each
// frame must decode to its input and declare the window the parameters give.
void expectRoundTrips(const std::vector<Case>& cases)
{
    ASSERT_TRUE(haveTool("zstd"));
    for (const Case& c : cases) {
        const std::string name = "level " + std::to_string(c.level) + ", " + std::to_string(c.size) + " bytes, kind " +
                                 std::to_string(static_cast<int>(c.kind));
        SCOPED_TRACE(name);
        const Bytes input = dataOf(c.kind, c.size, c.size * 31 + static_cast<std::uint64_t>(c.level));
        std::vector<Bytes> frames{encodeStream(input, c.level)};
        if (c.size < (8u << 20))
            frames.push_back(encodeEntry(input, c.level));
        for (const Bytes& frame : frames) {
            const ToolRun run = runTool({"zstd", "-d", "-q", "-c"}, frame);
            ASSERT_EQ(run.exitCode, 0) << run.errors;
            ASSERT_TRUE(run.output == input) << "decodes to other bytes";
        }
        if (c.size > 0 && c.size >= (1u << 20)) {
            const ZstdParameters p = selectParameters(c.level, static_cast<std::int64_t>(c.size));
            const std::int64_t window = std::min<std::int64_t>(p.windowSize(), static_cast<std::int64_t>(c.size));
            EXPECT_EQ(windowOf(frames[0]), std::to_string(window));
        }
    }
}

TEST(ZstdStrategiesInterop, EveryLevelAndSize)
{
    const std::size_t sizes[] = {0, 1, 100, 16384, 16385, 131071, 131072, 131073, 262145};
    std::vector<Case> cases;
    int rotation = 0;
    for (int level = 5; level <= 22; ++level)
        for (const std::size_t size : sizes)
            cases.push_back({level, size, static_cast<Kind>(rotation++ % 5)});
    expectRoundTrips(cases);
}

TEST(ZstdStrategiesInterop, HashChainAgainstRowHash)
{
    std::vector<Case> cases;
    for (int level = 5; level <= 8; ++level)
        for (const std::size_t size : {std::size_t{16384}, std::size_t{16385}})
            for (const Kind kind : {Kind::Text, Kind::Random, Kind::Periodic, Kind::Mixed})
                cases.push_back({level, size, kind});
    expectRoundTrips(cases);
}

TEST(ZstdStrategiesInterop, SegmentRestartsAndSlides)
{
    expectRoundTrips({{5, 6u << 20, Kind::Mixed}, {8, 6u << 20, Kind::Mixed}, {12, 6u << 20, Kind::Mixed}});
}

TEST(ZstdStrategiesInterop, StrongestLevelsOnMixedData)
{
    std::vector<Case> cases;
    for (int level = 20; level <= 22; ++level)
        for (const std::size_t size : {std::size_t{1} << 20, std::size_t{3} << 20})
            cases.push_back({level, size, Kind::Mixed});
    expectRoundTrips(cases);
}

#if !defined(__SANITIZE_ADDRESS__)
// Too slow under the sanitizers; the normal build runs them.

// A pseudo-random segment repeated with a few bytes changed in every MiB, so that the repeats
// lie one segment back.
Bytes longRepeats(std::size_t size, std::size_t segment)
{
    const Bytes base = randomBytes(segment, 77);
    Bytes out;
    out.reserve(size);
    for (std::size_t copy = 0; out.size() < size; ++copy) {
        const std::size_t start = out.size();
        out.insert(out.end(), base.begin(), base.end());
        for (std::size_t at = start + 4099 * copy; at < out.size(); at += 1 << 20)
            out[at] ^= 0x5A;
    }
    out.resize(size);
    return out;
}

TEST(ZstdStrategiesInterop, LargeContents)
{
    expectRoundTrips({{19, 10u << 20, Kind::Mixed}, {13, 20u << 20, Kind::Mixed}, {16, 20u << 20, Kind::Mixed}});
}

TEST(ZstdStrategiesInterop, LongDistanceMatchingAtLevel22)
{
    ASSERT_TRUE(haveTool("zstd"));
    const Bytes input = longRepeats(70u << 20, 16u << 20);
    const ZstdParameters p = selectParameters(22, static_cast<std::int64_t>(input.size()));
    ASSERT_TRUE(p.longDistanceMatching());
    ASSERT_EQ(p.windowLog, 27);
    const Bytes frame = encodeStream(input, 22);
    // A frame about one segment large: the repeats 16 MiB back were found.
    EXPECT_LT(frame.size(), (17u << 20));
    const ToolRun run = runTool({"zstd", "-d", "-q", "-c"}, frame);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(run.output == input);
    EXPECT_EQ(windowOf(frame), std::to_string(input.size()));
}
#endif

}  // namespace
}  // namespace codecs::test
