#include "codecs/zstd_decoder.h"

#include "codecs/byte_stream.h"
#include "codecs/byte_stream_sinks.h"
#include "codecs/zstd_xxhash.h"
#include "fixtures/decoder_fixtures.h"
#include "test_bytes.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

Bytes block(unsigned type, bool last, std::size_t sizeField, const Bytes& content)
{
    const std::uint32_t header = (last ? 1u : 0u) | type << 1 | static_cast<std::uint32_t>(sizeField) << 3;
    Bytes out = {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header >> 16)};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes rawBlock(const Bytes& content, bool last = true) { return block(0, last, content.size(), content); }

// A frame with a window descriptor (1 MiB) and no content size unless one is given.
Bytes frame(const Bytes& blocks, std::optional<std::uint32_t> contentSize = std::nullopt, bool checksum = false)
{
    Bytes out = {0x28, 0xB5, 0x2F, 0xFD};
    std::uint8_t descriptor = checksum ? 0x04 : 0x00;
    if (contentSize)
        descriptor |= 0x80;  // 4-byte content size
    out.push_back(descriptor);
    out.push_back(10 << 3);  // 2^20
    if (contentSize)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(*contentSize >> (8 * i)));
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

struct Result {
    Bytes output;
    std::string error;
    std::string textForm;
    bool sizeLimit = false;
};

// With `streamed`, the input is not a view of memory, so blocks are read rather than viewed.
Result decode(const Bytes& data, bool capped = false, bool streamed = false)
{
    MemoryInputStream memory(data);
    ChecksumInputStream passing(memory);
    ByteInputStream& input = streamed ? static_cast<ByteInputStream&>(passing) : memory;
    MemoryOutputBuffer sink;
    SizeCappedOutput cap(sink, 1 << 30);
    Result result;
    try {
        decodeZstd(ZstdDecoder{}, input, capped ? static_cast<OutputSink&>(cap) : sink);
    } catch (const SizeLimitException& e) {
        result.error = e.what();
        result.sizeLimit = true;
    } catch (const CodecFormatException& e) {
        result.error = e.what();
        result.textForm = zstdTextForm(e);
    }
    result.output = sink.bytes().toVector();
    return result;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes kAbc = {'a', 'b', 'c'};

TEST(ZstdDecoder, FrameSequence)
{
    const Bytes one = frame(rawBlock(kAbc));
    const Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 2, 0, 0, 0, 9, 9};
    const struct {
        const char* name;
        Bytes input;
        std::string error;
        Bytes output;
    } cases[] = {
        {"empty", {}, "No frame: the input is empty", {}},
        {"empty skippable", {0x5F, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}, "", {}},
        {"two frames around a skippable one", concat({one, skippable, one}), "", concat({kAbc, kAbc})},
        {"three stray bytes", concat({one, {1, 2, 3}}), "Trailing bytes are not a frame", kAbc},
        {"no magic", concat({one, {1, 2, 3, 4}}), "Not a zstd frame", kAbc},
        {"skippable header cut", {0x50, 0x2A, 0x4D, 0x18, 2, 0}, "Skippable frame header is truncated", {}},
        {"skippable of 4 GiB", {0x50, 0x2A, 0x4D, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0}, "Skippable frame is truncated", {}},
        {"header missing", {0x28, 0xB5, 0x2F, 0xFD}, "Frame header is missing", {}},
        {"reserved bit", {0x28, 0xB5, 0x2F, 0xFD, 0x08, 0x50}, "Reserved bit is set in the frame header", {}},
        {"window descriptor missing", {0x28, 0xB5, 0x2F, 0xFD, 0x00}, "Window descriptor is missing", {}},
        {"dictionary id cut", {0x28, 0xB5, 0x2F, 0xFD, 0x03, 0x50, 1, 2}, "Dictionary id is truncated", {}},
        {"dictionary id 0", concat({{0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x50, 0}, rawBlock(kAbc)}), "", kAbc},
        {"dictionary id 7", concat({{0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x50, 7}, rawBlock(kAbc)}), "Frame needs dictionary 7", {}},
        {"content size cut", {0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x50, 1, 2}, "Frame content size is truncated", {}},
        {"two-byte content size", concat({{0x28, 0xB5, 0x2F, 0xFD, 0x40, 0x50, 0xFD, 0xFF}, block(1, true, 65789, {'z'})}), "",
         Bytes(65789, 'z')},
        {"block header cut", concat({frame({}), {0x01, 0x00}}), "Block header is truncated", {}},
        {"block cut", frame(block(0, true, 10, {1, 2, 3})), "Block is truncated", {}},
        {"reserved block type", frame(block(3, true, 0, {})), "Reserved block type", {}},
        {"empty raw blocks", frame(concat({rawBlock({}, false), rawBlock(kAbc, false), rawBlock({}, true)})), "", kAbc},
        {"single segment of 0", concat({{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00}, rawBlock({1})}),
         "Block of 1 bytes is above the 0 its frame allows", {}},
        {"RLE of 131072", frame(block(1, true, 131072, {'r'})), "", Bytes(131072, 'r')},
        {"RLE of 131073", frame(block(1, true, 131073, {'r'})), "Block of 131073 bytes is above the 131072 its frame allows", {}},
        {"declared 10, made 12", frame(rawBlock(Bytes(12, 1)), 10), "Frame produced 12 bytes against the 10 it declared", {}},
        {"declared 10, made 8", frame(rawBlock(Bytes(8, 1)), 10), "Frame produced 8 bytes against the 10 it declared", Bytes(8, 1)},
        {"checksum cut", concat({frame(rawBlock(kAbc), std::nullopt, true), {1, 2}}), "Content checksum is truncated", kAbc},
    };
    for (const auto& c : cases) {
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ""));
            const Result result = decode(c.input, false, streamed);
            EXPECT_EQ(result.error, c.error);
            EXPECT_EQ(result.output, c.output);
        }
    }
    EXPECT_EQ(decode(frame(block(3, true, 0, {}))).textForm, "ZstdBlockException: Reserved block type");
    EXPECT_EQ(decode({}).textForm, "ZstdFrameException: No frame: the input is empty");
}

TEST(ZstdDecoder, WindowAndContentSizeLimits)
{
    const Bytes ok = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 17 << 3};
    EXPECT_EQ(readZstdFrameHeader(ok, ZstdDecoder::kDefaultWindowLimit).windowSize, 134217728);
    try {
        readZstdFrameHeader(Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x00, 17 << 3 | 1}, ZstdDecoder::kDefaultWindowLimit);
        ADD_FAILURE();
    } catch (const SizeLimitException& e) {
        EXPECT_STREQ(e.what(), "Window of 150994944 bytes is above the 134217728 limit");
    }
    // 8-byte content sizes: 2^53 + 255 is read, 2^53 + 256 is not.
    auto withSize = [](std::uint64_t size) {
        Bytes header = {0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x50};
        for (int i = 0; i < 8; ++i)
            header.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        return header;
    };
    EXPECT_EQ(readZstdFrameHeader(withSize((1ull << 53) + 255), ZstdDecoder::kDefaultWindowLimit).contentSize,
              static_cast<std::int64_t>((1ull << 53) + 255));
    EXPECT_THROW(readZstdFrameHeader(withSize((1ull << 53) + 256), ZstdDecoder::kDefaultWindowLimit), ZstdFrameException);
}

TEST(ZstdDecoder, ChecksumIsVerified)
{
    Bytes good = frame(rawBlock(kAbc), std::nullopt, true);
    const auto digest = static_cast<std::uint32_t>(Xxh64::hash(kAbc));
    for (int i = 0; i < 4; ++i)
        good.push_back(static_cast<std::uint8_t>(digest >> (8 * i)));
    EXPECT_EQ(decode(good).error, "");
    Bytes bad = good;
    bad.back() ^= 1;
    const Result result = decode(bad);
    EXPECT_EQ(result.error, "Content checksum does not match");
    EXPECT_EQ(result.output, kAbc);

    const Result peerMade = decode(Bytes(std::begin(kZstdTextChecked), std::end(kZstdTextChecked)));
    EXPECT_EQ(peerMade.error, "");
    EXPECT_EQ(peerMade.output, Bytes(std::begin(kFixtureText), std::end(kFixtureText)));
}

TEST(ZstdDecoder, CappedOutputGetsEveryBlockAtOnce)
{
    const Bytes data = frame(concat({rawBlock(kAbc, false), block(2, true, 0, {})}));
    // The second block fails (a compressed block needs a literals section); with a capped output
    // the first block has already gone.
    const Result capped = decode(data, true);
    EXPECT_EQ(capped.error, "Literals section is empty");
    EXPECT_EQ(capped.output, kAbc);
}

// A compressed or treeless literals header with 10-bit sizes: size format 0 (one stream) or 1.
Bytes lit(unsigned type, unsigned sizeFormat, std::uint32_t regenerated, std::uint32_t compressed)
{
    const std::uint32_t v = type | sizeFormat << 2 | regenerated << 4 | compressed << 14;
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)};
}

Bytes compressedBlock(const Bytes& body) { return frame(block(2, true, body.size(), body)); }

TEST(ZstdDecoder, LiteralsAndHuffmanTrees)
{
    const struct {
        const char* name;
        Bytes body;
        std::string error;
        Bytes output;
    } cases[] = {
        {"raw, size format 2 read as 0", concat({{0xF8}, Bytes(31, 'q'), {0}}), "", Bytes(31, 'q')},
        {"raw, 2-byte header", concat({{0x04, 0x01}, Bytes(16, 'w'), {0}}), "", Bytes(16, 'w')},
        {"RLE of 0", {0x01, 'x', 0}, "", {}},
        {"RLE of 5", {0x29, 'x', 0}, "", Bytes(5, 'x')},
        {"raw cut", {0x18, 'a'}, "Raw literals are truncated", {}},
        {"RLE byte missing", {0x29}, "RLE literal byte is missing", {}},
        {"header cut", {0x0C, 0}, "Literals header is truncated", {}},
        {"treeless first", concat({lit(3, 0, 1, 1), {0x01}}), "Treeless literals without an earlier tree", {}},
        {"coded size 0", lit(2, 0, 1, 0), "Coded literals are truncated", {}},
        {"every weight zero", concat({lit(2, 0, 1, 2), {129, 0x00}}), "Every weight is zero", {}},
        {"weight 12", concat({lit(2, 0, 1, 2), {128, 0xC0}}), "Weight 12 exceeds the longest code allowed", {}},
        {"no power of two", concat({lit(2, 0, 1, 4), {130, 0x22, 0x10, 0}}), "Weights do not complete a Huffman tree", {}},
        {"no longest codes", concat({lit(2, 0, 1, 2), {128, 0x20}}), "A complete tree needs an even count of two or more longest codes, not 0", {}},
        {"direct weights cut", concat({lit(2, 0, 1, 1), {140}}), "Direct weights are truncated", {}},
        {"streams missing", concat({lit(2, 0, 1, 2), {128, 0x10}}), "Literal streams are missing", {}},
        {"four streams under ten bytes", concat({lit(2, 1, 6, 10), {128, 0x10}, Bytes(8, 1)}), "Four streams need at least ten bytes", {}},
        {"jump table 1,1,2", concat({lit(2, 1, 6, 12), {128, 0x10}, {1, 0, 1, 0, 2, 0, 1, 1, 1, 1}}), "Jump table overruns the streams", {}},
        {"sequences missing", {0x08, 'a'}, "Sequences section is empty", {}},
        {"extraneous", {0x08, 'a', 0, 0}, "Extraneous data present in the sequences section", {}},
        {"count cut", {0x08, 'a', 0x80}, "Sequence count is truncated", {}},
        {"modes missing", {0x08, 'a', 1}, "Compression modes byte is missing", {}},
        {"reserved modes", {0x08, 'a', 1, 0x01}, "Reserved bits in the compression modes", {}},
        {"repeat without table", {0x08, 'a', 1, 0xFC, 0x01}, "Repeat mode with no table to repeat", {}},
        {"RLE symbol 53", {0x08, 'a', 1, 0x04, 53, 0x01}, "RLE table symbol 53 is too large", {}},
        {"RLE offset 32", {0x08, 'a', 1, 0x10, 32, 0x01}, "RLE table symbol 32 is too large", {}},
        {"accuracy log 9 for offsets", {0x08, 'a', 1, 0x20, 0x04, 0, 0, 0x01}, "Accuracy log 9 exceeds the 8 allowed here", {}},
        {"bitstream missing", {0x08, 'a', 1, 0x54, 1, 0, 7}, "Sequence bitstream is missing", {}},
        {"bitstream ends in zero", {0x08, 'a', 1, 0x54, 1, 0, 7, 0x00}, "Bitstream ends in a zero byte", {}},
        {"offset 1, length 10", {0x08, 'A', 1, 0x54, 1, 0, 7, 0x01}, "", Bytes(11, 'A')},
        {"bits left over", {0x08, 'A', 1, 0x54, 1, 0, 7, 0x02}, "Sequence bitstream was not fully consumed", {}},
        {"repeat offset underflow", {0x00, 1, 0x54, 0, 1, 7, 0x03}, "Repeat offset underflows", {}},
        {"offset past the output", {0x08, 'A', 1, 0x54, 1, 5, 7, 0x20}, "Match offset 29 reaches before the start of the output", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = decode(compressedBlock(c.body));
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.output, c.output);
    }
    // A count byte of 255 with 0, 0 declares 32512 sequences: far more than the bitstream holds.
    EXPECT_NE(decode(compressedBlock({0x08, 'A', 255, 0, 0, 0x54, 1, 0, 7, 0x01})).error, "");
}

TEST(ZstdDecoder, PeerMadeFrameAndTreelessAcrossFrames)
{
    const Bytes peer(std::begin(kZstdText), std::end(kZstdText));
    const Result result = decode(peer);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, Bytes(std::begin(kFixtureText), std::end(kFixtureText)));
    // Every cut of the frame fails cleanly and delivers no wrong byte.
    for (std::size_t cut = 0; cut < peer.size(); cut += 7) {
        const Result partial = decode(Bytes(peer.begin(), peer.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_NE(partial.error, "");
        EXPECT_TRUE(std::equal(partial.output.begin(), partial.output.end(), result.output.begin()));
    }
}

}  // namespace
}  // namespace codecs::test
