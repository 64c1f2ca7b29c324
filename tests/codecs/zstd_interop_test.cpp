// Frames of our encoder against the standard zstd tool as the reading peer.
#include "codecs/zstd_encoder.h"

#include "codecs/byte_writer.h"
#include "codecs/codec_exception.h"
#include "codecs/zstd_byte_source.h"
#include "peer_tool.h"
#include "test_bytes.h"
#include <gtest/gtest.h>
#include <string_view>

namespace codecs::test {
namespace {

enum class Kind { Text, Random, Zeros, TextThenRandom, Periodic, Mixed };

Bytes textOf(std::size_t size, std::uint64_t seed)
{
    static const std::string_view words[] = {"window", "block", "frame", "literal", "sequence", "offset",
                                             "match", "table", "stream", "header", "checksum", "entropy"};
    const Bytes noise = randomBytes(4096, seed);
    Bytes out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        const auto word = words[noise[i % noise.size()] % 12];
        out.insert(out.end(), word.begin(), word.end());
        out.push_back(noise[(i * 31) % noise.size()] < 40 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

Bytes dataOf(Kind kind, std::size_t size, std::uint64_t seed = 1)
{
    switch (kind) {
    case Kind::Text: return textOf(size, seed);
    case Kind::Random: return randomBytes(size, seed);
    case Kind::Zeros: return Bytes(size, 0);
    case Kind::TextThenRandom: {
        Bytes out = textOf(size / 2, seed);
        const Bytes noise = randomBytes(size - size / 2, seed + 1);
        out.insert(out.end(), noise.begin(), noise.end());
        return out;
    }
    case Kind::Periodic: {
        const Bytes period = randomBytes(1237, seed);
        Bytes out(size);
        for (std::size_t i = 0; i < size; ++i)
            out[i] = period[i % period.size()];
        return out;
    }
    case Kind::Mixed: {
        Bytes out;
        for (std::uint64_t part = 0; out.size() < size; ++part) {
            const Bytes piece = dataOf(static_cast<Kind>(part % 5), 50000 + (part * 7919) % 40000, seed + part);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        out.resize(size);
        return out;
    }
    }
    return {};
}

// The stream encoder, fed in chunks that cycle through `chunks`.
Bytes encodeStream(const Bytes& input, int level, const std::vector<std::size_t>& chunks)
{
    CollectingSink sink;
    auto encoder = newZstdEncoder(sink, static_cast<std::int64_t>(input.size()), level);
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < input.size(); ++i) {
        const std::size_t n = std::min(chunks[i % chunks.size()], input.size() - pos);
        encoder->add(std::span(input).subspan(pos, n));
        pos += n;
    }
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

struct Frame {
    std::string name;
    Bytes input;
    Bytes frame;
    ZstdParameters parameters;
    bool checksum;
};

std::string listField(const std::string& listing, const std::string& field)
{
    // A line such as "Window Size: 977 KiB (1000000 B)".
    const std::size_t at = listing.find(field + ": ");
    if (at == std::string::npos)
        return "?";
    const std::size_t open = listing.find('(', at);
    const std::size_t close = listing.find(" B)", at);
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "?";
    return listing.substr(open + 1, close - open - 1);
}

// Decodes the frames in one run of the tool, and one by one when that fails.
void expectDecodes(const std::vector<Frame>& frames)
{
    Bytes joinedFrames, joinedInputs;
    for (const Frame& f : frames) {
        joinedFrames.insert(joinedFrames.end(), f.frame.begin(), f.frame.end());
        joinedInputs.insert(joinedInputs.end(), f.input.begin(), f.input.end());
    }
    const ToolRun batch = runTool({"zstd", "-d", "-q", "-c"}, joinedFrames);
    if (batch.exitCode == 0 && batch.output == joinedInputs)
        return;
    for (const Frame& f : frames) {
        const ToolRun one = runTool({"zstd", "-d", "-q", "-c"}, f.frame);
        EXPECT_EQ(one.exitCode, 0) << f.name << ": " << one.errors;
        EXPECT_TRUE(one.output == f.input) << f.name << " decodes to other bytes";
    }
}

void expectListing(const Frame& f)
{
    const ToolRun listing = runTool({"zstd", "-lv", "@input"}, f.frame);
    ASSERT_EQ(listing.exitCode, 0) << f.name << ": " << listing.errors;
    const std::string text(listing.output.begin(), listing.output.end());
    const bool single = f.parameters.windowSize() >= static_cast<std::int64_t>(f.input.size());
    const std::int64_t window = single ? static_cast<std::int64_t>(f.input.size()) : f.parameters.windowSize();
    EXPECT_EQ(listField(text, "Decompressed Size"), std::to_string(f.input.size())) << f.name;
    if (!f.input.empty()) {
        EXPECT_EQ(listField(text, "Window Size"), std::to_string(window)) << f.name;
    }
    EXPECT_EQ(text.find("Check: XXH64") != std::string::npos, f.checksum) << f.name << "\n" << text;
}

struct Case {
    int level;
    std::size_t size;
    Kind kind;
};

void runCases(const std::vector<Case>& cases)
{
    ASSERT_TRUE(haveTool("zstd"));
    std::vector<Frame> frames;
    std::size_t batchBytes = 0;
    auto flush = [&]() {
        expectDecodes(frames);
        frames.clear();
        batchBytes = 0;
    };
    for (const Case& c : cases) {
        const std::string name = "level " + std::to_string(c.level) + ", " + std::to_string(c.size) + " bytes, kind " +
                                 std::to_string(static_cast<int>(c.kind));
        SCOPED_TRACE(name);
        const Bytes input = dataOf(c.kind, c.size, c.size + 17);
        const ZstdParameters parameters = selectParameters(c.level, static_cast<std::int64_t>(c.size));
        if (parameters.strategy >= ZstdStrategy::Greedy) {
            CollectingSink sink;
            EXPECT_THROW(newZstdEncoder(sink, static_cast<std::int64_t>(c.size), c.level), CodecException);
            EXPECT_THROW(encodeEntry(input, c.level), CodecException);
            continue;
        }
        Frame whole{name + " (1 MiB adds)", input, encodeStream(input, c.level, {1 << 20}), parameters, true};
        Frame uneven{name + " (uneven adds)", input, encodeStream(input, c.level, {1, 4093, 65537, 200000, 7}),
                     parameters, true};
        Frame entry{name + " (entry)", input, encodeEntry(input, c.level), parameters, false};
        EXPECT_EQ(whole.frame, uneven.frame);
        expectListing(whole);
        expectListing(entry);
        batchBytes += 3 * input.size();
        frames.push_back(std::move(whole));
        frames.push_back(std::move(uneven));
        frames.push_back(std::move(entry));
        if (batchBytes > (24u << 20))
            flush();
    }
    flush();
}

TEST(ZstdInterop, EveryLevelOnMixedData)
{
    std::vector<Case> cases;
    for (int level = -5; level <= 22; ++level)
        for (const std::size_t size : {std::size_t{1000}, std::size_t{300000}, std::size_t{1} << 20})
            cases.push_back({level, size, Kind::Mixed});
    runCases(cases);
}

TEST(ZstdInterop, EveryContentSize)
{
    const std::size_t sizes[] = {0,      1,      8,      9,      255,    256,    1000,     1024,      1025,    16384,
                                 16385,  65792,  131072, 131073, 262144, 262145, 300000, 1u << 20, 6u << 20};
    std::vector<Case> cases;
    for (const int level : {-5, 1, 3, 4})
        for (const std::size_t size : sizes)
            cases.push_back({level, size, Kind::Mixed});
    runCases(cases);
    EXPECT_EQ(selectParameters(1, 1024).windowLog, 10);
    EXPECT_EQ(selectParameters(1, 1025).windowLog, 11);
    EXPECT_EQ(selectParameters(1, 6 << 20).windowLog, 19);
}

TEST(ZstdInterop, EveryDataKind)
{
    std::vector<Case> cases;
    for (const Kind kind : {Kind::Text, Kind::Random, Kind::Zeros, Kind::TextThenRandom, Kind::Periodic})
        for (const std::size_t size : {std::size_t{5000}, std::size_t{700000}})
            cases.push_back({3, size, kind});
    runCases(cases);
}

TEST(ZstdInterop, ChecksumsOfEveryShortLength)
{
    ASSERT_TRUE(haveTool("zstd"));
    Bytes frames;
    std::vector<Bytes> each;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 100; ++n)
        lengths.push_back(n);
    for (const std::size_t n : {1000, 4097, 65536, 100003})
        lengths.push_back(n);
    for (const std::size_t n : lengths) {
        each.push_back(encodeStream(randomBytes(n, n), 1, {1 << 20}));
        frames.insert(frames.end(), each.back().begin(), each.back().end());
    }
    if (runTool({"zstd", "-t", "-q"}, frames).exitCode == 0)
        return;
    for (std::size_t i = 0; i < each.size(); ++i) {
        const ToolRun one = runTool({"zstd", "-t", "-q"}, each[i]);
        EXPECT_EQ(one.exitCode, 0) << lengths[i] << " bytes: " << one.errors;
    }
}

}  // namespace
}  // namespace codecs::test
