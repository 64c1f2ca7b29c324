#include "codecs/xz_decoder.h"

#include "codecs/byte_stream_sinks.h"
#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "codecs/x86_filter.h"
#include "codecs/xz_encoder.h"
#include "fixtures/decoder_fixtures.h"
#include "test_bytes.h"
#include <functional>
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

void putLe32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putVli(Bytes& out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// LZMA2 data of uncompressed chunks, the first resetting the dictionary.
Bytes storedLzma2(const Bytes& content, bool endMarker = true)
{
    Bytes out;
    for (std::size_t at = 0; at < content.size(); at += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, content.size() - at);
        out.push_back(at == 0 ? 0x01 : 0x02);
        out.push_back(static_cast<std::uint8_t>((n - 1) >> 8));
        out.push_back(static_cast<std::uint8_t>(n - 1));
        out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
                   content.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    if (endMarker)
        out.push_back(0);
    return out;
}

Bytes checkOf(int checkType, const Bytes& content)
{
    Bytes out;
    if (checkType == 1) {
        putLe32(out, updateCrc32(content));
    } else if (checkType == 4) {
        Crc64Check c;
        c.update(content);
        const auto b = c.bytes();
        out.assign(b.begin(), b.end());
    } else if (checkType == 10) {
        Sha256Check c;
        c.update(content);
        const auto d = c.finish();
        out.assign(d.begin(), d.end());
    } else if (checkType != 0) {
        out.assign(std::size_t{4} << ((checkType - 1) / 3), 0xCC);
    }
    return out;
}

// One block of an XZ stream, with hooks to spoil each part.
struct Block {
    Bytes filters = {0x21, 0x01, 0x10};  // LZMA2, 1 byte of properties: dictionary byte 16
    int filterCount = 1;
    Bytes lzma2;
    Bytes content;  // what the block decodes to, for the check and the index
    std::optional<std::uint64_t> compressedSize;
    std::optional<std::uint64_t> uncompressedSize;
    std::function<void(Bytes&)> spoilHeader;
    std::function<void(Bytes&)> spoilCheck;
};

struct Stream {
    int checkType = 4;
    std::vector<Block> blocks;
    std::function<void(Bytes&)> spoilIndex;
    std::function<void(Bytes&)> spoilFooter;
    int footerCheckType = -1;
    std::int64_t backwardSizeDelta = 0;

    Bytes build() const
    {
        Bytes out = {0xFD, '7', 'z', 'X', 'Z', 0, 0, static_cast<std::uint8_t>(checkType)};
        putLe32(out, updateCrc32(std::span(out).subspan(6, 2)));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> records;
        for (const Block& block : blocks) {
            Bytes header = {0, static_cast<std::uint8_t>((block.filterCount - 1) | (block.compressedSize ? 0x40 : 0) |
                                                          (block.uncompressedSize ? 0x80 : 0))};
            if (block.compressedSize)
                putVli(header, *block.compressedSize);
            if (block.uncompressedSize)
                putVli(header, *block.uncompressedSize);
            header.insert(header.end(), block.filters.begin(), block.filters.end());
            while (header.size() % 4 != 0)
                header.push_back(0);
            header[0] = static_cast<std::uint8_t>(header.size() / 4);
            if (block.spoilHeader)
                block.spoilHeader(header);
            putLe32(header, updateCrc32(header));
            const std::size_t start = out.size();
            out.insert(out.end(), header.begin(), header.end());
            out.insert(out.end(), block.lzma2.begin(), block.lzma2.end());
            const std::size_t unpadded = out.size() - start;
            while ((out.size() - 0) % 4 != 0)
                out.push_back(0);
            Bytes check = checkOf(checkType, block.content);
            if (block.spoilCheck)
                block.spoilCheck(check);
            out.insert(out.end(), check.begin(), check.end());
            records.emplace_back(unpadded + checkOf(checkType, {}).size(), block.content.size());
        }
        Bytes index = {0};
        putVli(index, records.size());
        for (const auto& [unpadded, size] : records) {
            putVli(index, unpadded);
            putVli(index, size);
        }
        while (index.size() % 4 != 0)
            index.push_back(0);
        if (spoilIndex)
            spoilIndex(index);
        putLe32(index, updateCrc32(index));
        out.insert(out.end(), index.begin(), index.end());
        Bytes footer;
        putLe32(footer, static_cast<std::uint32_t>(static_cast<std::int64_t>(index.size() / 4 - 1) + backwardSizeDelta));
        footer.push_back(0);
        footer.push_back(static_cast<std::uint8_t>(footerCheckType >= 0 ? footerCheckType : checkType));
        Bytes withCrc;
        putLe32(withCrc, updateCrc32(footer));
        withCrc.insert(withCrc.end(), footer.begin(), footer.end());
        withCrc.push_back('Y');
        withCrc.push_back('Z');
        if (spoilFooter)
            spoilFooter(withCrc);
        out.insert(out.end(), withCrc.begin(), withCrc.end());
        return out;
    }
};

Block storedBlock(const Bytes& content)
{
    Block block;
    block.content = content;
    block.lzma2 = storedLzma2(content);
    return block;
}

struct XzResult {
    Bytes output;
    std::string error;
    bool sizeLimit = false;
};

XzResult decode(const Bytes& data)
{
    MemoryInputStream input(data);
    MemoryOutputBuffer sink;
    XzResult result;
    try {
        decodeXz(XzDecoderOptions{}, input, sink);
    } catch (const SizeLimitException& e) {
        result.error = e.what();
        result.sizeLimit = true;
    } catch (const CodecFormatException& e) {
        result.error = e.what();
    }
    result.output = sink.bytes().toVector();
    return result;
}

std::string messageOf(const Stream& stream)
{
    const std::string error = decode(stream.build()).error;
    const std::string prefix = "Invalid XZ archive: ";
    return error.starts_with(prefix) ? error.substr(prefix.size()) : "(" + error + ")";
}

const Bytes kContent = textBytes(1000, 7);

TEST(XzDecoder, DecodesWhatTheEncoderWritesForEveryCheck)
{
    for (const XZCheck check : {XZCheck::None, XZCheck::Crc32, XZCheck::Crc64, XZCheck::Sha256}) {
        for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(65536), std::size_t(200000)}) {
            SCOPED_TRACE(size);
            const Bytes content = randomBytes(size, size);
            CollectingSink out;
            XzEncoder encoder(out, check);
            encoder.add(content);
            encoder.close();
            const XzResult result = decode(out.joined());
            EXPECT_EQ(result.error, "");
            EXPECT_EQ(result.output, content);
        }
    }
}

TEST(XzDecoder, StreamsAndPadding)
{
    Stream one;
    one.blocks = {storedBlock(kContent)};
    const Bytes stream = one.build();
    Bytes twice = stream;
    twice.insert(twice.end(), stream.begin(), stream.end());
    Bytes doubled = kContent;
    doubled.insert(doubled.end(), kContent.begin(), kContent.end());
    EXPECT_EQ(decode(twice).output, doubled);

    Bytes padded = stream;
    padded.insert(padded.end(), 4, 0);
    padded.insert(padded.end(), stream.begin(), stream.end());
    padded.insert(padded.end(), 8, 0);
    EXPECT_EQ(decode(padded).error, "");
    EXPECT_EQ(decode(padded).output, doubled);

    Bytes three = stream;
    three.insert(three.end(), 3, 0);
    EXPECT_EQ(decode(three).error, "Invalid XZ archive: Stream padding is not a multiple of four bytes");
    EXPECT_EQ(decode({}).error, "Invalid XZ archive: Truncated stream header");
}

TEST(XzDecoder, RecordedFailuresInCheckOrder)
{
    auto base = [] {
        Stream s;
        s.blocks = {storedBlock(kContent)};
        return s;
    };
    const struct {
        const char* message;
        std::function<void(Stream&)> spoil;
        std::function<void(Bytes&)> spoilBytes;
    } cases[] = {
        {"Invalid XZ stream header signature", nullptr, [](Bytes& b) { b[1] = 'x'; }},
        {"Invalid stream flags", nullptr, [](Bytes& b) { b[6] = 0; b[7] = 0x10; }},
        {"Invalid stream header CRC checksum", nullptr, [](Bytes& b) { b[8] ^= 1; }},
        {"Stream ended without a footer", nullptr, [](Bytes& b) { b.resize(12 + 12 + 1004 + 8); }},
        {"Truncated block header", nullptr, [](Bytes& b) { b.resize(14); }},
        {"Reserved bit is set in the block flags", [](Stream& s) { s.blocks[0].spoilHeader = [](Bytes& h) { h[1] |= 0x04; }; }, nullptr},
        {"Invalid compressed length in block header",
         [](Stream& s) { s.blocks[0].spoilHeader = [](Bytes& h) { h[1] |= 0x40; h[2] = 0x80; h[3] = 0x00; }; }, nullptr},
        {"Invalid filter in block header", [](Stream& s) { s.blocks[0].filters = {0x21, 0x05, 0x10}; }, nullptr},
        {"Invalid delta filter distance",
         [](Stream& s) { s.blocks[0].filters = {0x03, 0x02, 0x00, 0x00, 0x21, 0x01, 0x10}; s.blocks[0].filterCount = 2; }, nullptr},
        {"Unsupported filter chain; only LZMA2, optionally behind the x86 BCJ filter, is supported",
         [](Stream& s) { s.blocks[0].filters = {0x03, 0x01, 0x00, 0x21, 0x01, 0x10}; s.blocks[0].filterCount = 2; }, nullptr},
        {"Invalid x86 filter start offset",
         [](Stream& s) { s.blocks[0].filters = {0x04, 0x02, 0x00, 0x00, 0x21, 0x01, 0x10}; s.blocks[0].filterCount = 2; }, nullptr},
        {"Invalid LZMA dictionary size", [](Stream& s) { s.blocks[0].filters = {0x21, 0x01, 41}; }, nullptr},
        {"Invalid block header padding", [](Stream& s) { s.blocks[0].spoilHeader = [](Bytes& h) { h[6] = 1; }; }, nullptr},
        {"Invalid block header CRC checksum", nullptr, [](Bytes& b) { b[12 + 8] ^= 1; }},
        {"Compressed data doesn't match the length in the block header", [](Stream& s) { s.blocks[0].compressedSize = 10; }, nullptr},
        {"Uncompressed data doesn't match the length in the block header", [](Stream& s) { s.blocks[0].uncompressedSize = 999; }, nullptr},
        {"Block check does not match the uncompressed data", [](Stream& s) { s.blocks[0].spoilCheck = [](Bytes& c) { c[0] ^= 1; }; }, nullptr},
        {"Stream index block count mismatch", [](Stream& s) { s.spoilIndex = [](Bytes& i) { i[1] = 2; }; }, nullptr},
        {"Stream index compressed length mismatch", [](Stream& s) { s.spoilIndex = [](Bytes& i) { i[2] ^= 4; }; }, nullptr},
        {"Stream index uncompressed length mismatch", [](Stream& s) { s.spoilIndex = [](Bytes& i) { i[4] ^= 1; }; }, nullptr},
        {"Invalid stream index padding", [](Stream& s) { s.spoilIndex = [](Bytes& i) { i.back() = 1; }; }, nullptr},
        {"Stream footer has invalid index size", [](Stream& s) { s.backwardSizeDelta = 1; }, nullptr},
        {"Stream footer flags don't match the header flags", [](Stream& s) { s.footerCheckType = 1; }, nullptr},
        {"Invalid stream footer CRC checksum", [](Stream& s) { s.spoilFooter = [](Bytes& f) { f[0] ^= 1; }; }, nullptr},
        {"Invalid stream footer flags", [](Stream& s) { s.spoilFooter = [](Bytes& f) { f[8] = 1; }; }, nullptr},
        {"Invalid XZ stream footer signature", [](Stream& s) { s.spoilFooter = [](Bytes& f) { f[11] = 'Q'; }; }, nullptr},
        {"Truncated stream footer", nullptr, [](Bytes& b) { b.resize(b.size() - 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Stream s = base();
        if (c.spoil)
            c.spoil(s);
        Bytes data = s.build();
        if (c.spoilBytes)
            c.spoilBytes(data);
        const std::string error = decode(data).error;
        EXPECT_EQ(error, std::string("Invalid XZ archive: ") + c.message);
    }
}

TEST(XzDecoder, DictionarySizeLimit)
{
    for (const int bits : {32, 33}) {
        SCOPED_TRACE(bits);
        Stream s;
        s.blocks = {storedBlock(kContent)};
        s.blocks[0].filters = {0x21, 0x01, static_cast<std::uint8_t>(bits)};
        const XzResult result = decode(s.build());
        if (bits == 32) {
            EXPECT_EQ(result.error, "");
        } else {
            EXPECT_TRUE(result.sizeLimit);
            EXPECT_EQ(result.error, "Invalid XZ archive: LZMA dictionary size 402653184 exceeds maxDictionarySize 268435456");
        }
    }
}

TEST(XzDecoder, EveryVerifiedCheckKindCatchesAFlippedByte)
{
    for (const int checkType : {1, 4, 10}) {
        SCOPED_TRACE(checkType);
        Stream s;
        s.checkType = checkType;
        s.blocks = {storedBlock(kContent)};
        EXPECT_EQ(messageOf(s), "(" + std::string() + ")");
        s.blocks[0].spoilCheck = [](Bytes& c) { c.back() ^= 0x80; };
        EXPECT_EQ(messageOf(s), "Block check does not match the uncompressed data");
    }
    // Other kinds are located and skipped; a short field is still noticed.
    Stream s;
    s.checkType = 7;
    s.blocks = {storedBlock(kContent)};
    EXPECT_EQ(decode(s.build()).output, kContent);
    Bytes cut = s.build();
    cut.resize(12 + 12 + 1004 + 4 + 10);
    EXPECT_EQ(decode(cut).error, "Invalid XZ archive: Block check is truncated");
}

TEST(XzDecoder, VariableLengthIntegers)
{
    const struct {
        Bytes bytes;
        std::int64_t value;
    } cases[] = {
        {{0x00}, 0},
        {{0x7F}, 127},
        {{0x80, 0x01}, 128},
        {{0x80, 0x00}, -1},  // longer than needed
        {{0x80}, -1},        // input ends
        {Bytes(9, 0xFF), -1},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, INT64_MAX},
    };
    for (const auto& c : cases) {
        MemoryInputStream input(c.bytes);
        EXPECT_EQ(detail::readXzVli(input), c.value);
    }
}

struct Lzma2Case {
    const char* message;
    Bytes data;
};

std::string lzma2Message(const Bytes& data, Bytes* output = nullptr)
{
    Lzma2Context context;
    MemoryInputStream input(data);
    MemoryOutputBuffer sink;
    std::string message;
    try {
        if (!decodeLzma2Data(context, input, sink, 1 << 20))
            message = context.error;
    } catch (const CodecFormatException& e) {
        message = std::string("raised: ") + e.what();
    }
    if (output)
        *output = sink.bytes().toVector();
    return message;
}

TEST(Lzma2Decoder, ChunkChecks)
{
    const Bytes lzmaChunk(kLzma2Text, kLzma2Text + std::size(kLzma2Text));
    const Bytes first = {0x01, 0x00, 0x01, 'a', 'b'};
    auto after = [&](Bytes rest) {
        Bytes out = first;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    auto withControl = [&](std::uint8_t control) {
        Bytes out = lzmaChunk;
        out[0] = control;
        return out;
    };
    auto withProperties = [&](std::uint8_t properties) {
        Bytes out = lzmaChunk;
        out[5] = properties;
        return out;
    };
    const Lzma2Case cases[] = {
        {"", {0x00}},
        {"", lzmaChunk},
        {"The first LZMA2 chunk does not reset the dictionary", {0x02, 0x00, 0x00, 'a', 0x00}},
        {"The first LZMA2 chunk does not reset the dictionary", {0x80, 0, 0, 0, 0}},
        {"The first LZMA2 chunk does not reset the dictionary", {0x03}},
        {"LZMA2 chunk does not set new properties after a dictionary reset", after({0x80, 0, 0, 0, 0, 0})},
        {"LZMA2 chunk does not set new properties after a dictionary reset", after({0xA0, 0, 0, 0, 0, 0})},
        {"Unknown LZMA2 control code 5", after({0x05, 0x00, 0x00})},
        {"Truncated LZMA2 chunk", after({0x05, 0x00})},
        {"Invalid LZMA properties byte", withProperties(225)},
        {"Invalid LZMA literal context and position bits", withProperties(13)},
        {"LZMA2 range coder does not start with 0", [&] {
             Bytes out = lzmaChunk;
             out[6] = 1;
             return out;
         }()},
        {"Truncated LZMA2 chunk", {0x01, 0x00, 0x63, 'x'}},
        {"LZMA2 data ended without an end marker", first},
        {"Truncated LZMA2 chunk", {0xE0, 0x00, 0x00, 0x00, 0x00}},
        {"", withControl(0xE0)},
        {"LZMA data is corrupt", [] {
             // LZMA data that ends in an end marker, inside a chunk that declares 10 bytes more.
             const std::size_t unpacked = std::size(kFixtureText) + 10 - 1;
             const std::size_t packed = std::size(kLzmaText) - 1;
             Bytes out = {static_cast<std::uint8_t>(0xE0 | (unpacked >> 16)), static_cast<std::uint8_t>(unpacked >> 8),
                          static_cast<std::uint8_t>(unpacked), static_cast<std::uint8_t>(packed >> 8),
                          static_cast<std::uint8_t>(packed), 0x5D};
             out.insert(out.end(), std::begin(kLzmaText), std::end(kLzmaText));
             out.push_back(0);
             return out;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(lzma2Message(c.data), c.message);
    }
}

TEST(Lzma2Decoder, PropertiesAndPartialOutput)
{
    // 224 is lc 8, lp 4, pb 4 modulo nothing: 224 = 4 * 45 + 4 * 9 + 8, refused by lc + lp.
    Bytes lzmaChunk(kLzma2Text, kLzma2Text + std::size(kLzma2Text));
    lzmaChunk[5] = 224;
    EXPECT_EQ(lzma2Message(lzmaChunk), "Invalid LZMA literal context and position bits");

    Bytes output;
    Bytes data = {0x01, 0x00, 99};
    const Bytes sixty = textBytes(60, 3);
    data.insert(data.end(), sixty.begin(), sixty.end());
    EXPECT_EQ(lzma2Message(data, &output), "Truncated LZMA2 chunk");
    EXPECT_EQ(output, sixty);

    EXPECT_EQ(lzma2Message(Bytes(kLzma2Text, kLzma2Text + std::size(kLzma2Text)), &output), "");
    EXPECT_EQ(output, Bytes(kFixtureText, kFixtureText + std::size(kFixtureText)));
}

TEST(X86Filter, KnownConversions)
{
    const struct {
        Bytes in;
        std::uint32_t start;
        Bytes out;
    } cases[] = {
        {{0xE8, 0x00, 0x00, 0x00}, 0, {0xE8, 0x00, 0x00, 0x00}},
        {{0xE8, 0x05, 0x00, 0x00, 0x00}, 0, {0xE8, 0x00, 0x00, 0x00, 0x00}},
        {{0xE8, 0x05, 0x10, 0x00, 0x00}, 4096, {0xE8, 0x00, 0x00, 0x00, 0x00}},
        {{0xE8, 0x05, 0x00, 0x00, 0x12}, 0, {0xE8, 0x05, 0x00, 0x00, 0x12}},
        {{0x90, 0xE9, 0x10, 0x00, 0x00, 0x00, 0x90}, 0, {0x90, 0xE9, 0x0A, 0x00, 0x00, 0x00, 0x90}},
    };
    for (const auto& c : cases) {
        Bytes bytes = c.in;
        x86ConvertBuffer(bytes, c.start);
        EXPECT_EQ(bytes, c.out);
    }
}

TEST(X86Filter, AnySplitAcrossWritesGivesTheInPlaceResult)
{
    Bytes code = randomBytes(20000, 11);
    for (std::size_t i = 0; i < code.size(); i += 7)
        code[i] = i % 2 ? 0xE8 : 0xE9;
    for (std::size_t i = 4; i < code.size(); i += 13)
        code[i] = i % 3 ? 0x00 : 0xFF;
    Bytes expected = code;
    const std::size_t processed = x86ConvertBuffer(expected, 4096);
    EXPECT_GE(processed, code.size() - 4);
    for (const std::uint64_t seed : {1, 2, 3}) {
        MemoryOutputBuffer out;
        X86FilterSink sink(out, 4096);
        const Bytes splits = randomBytes(200, seed);
        std::size_t at = 0;
        for (std::size_t k = 0; at < code.size(); ++k) {
            const std::size_t n = std::min<std::size_t>(splits[k % splits.size()] % 9, code.size() - at);
            sink.writeBytes(std::span(code).subspan(at, n));
            at += n;
        }
        EXPECT_EQ(sink.length(), code.size());
        sink.flush();
        EXPECT_EQ(out.bytes().toVector(), expected);
    }
}

TEST(XzDecoder, X86BlocksInBothForms)
{
    Bytes code = textBytes(5000, 5);
    for (std::size_t i = 0; i < code.size(); i += 11) {
        code[i] = 0xE8;
        code[i + 4 < code.size() ? i + 4 : i] = 0;
    }
    Bytes filtered = code;
    // Encode: the filter's inverse, by brute force over the converted operands is not needed;
    // decoding what decoding undoes is checked instead: the decoder's output equals x86ConvertBuffer.
    x86ConvertBuffer(filtered, 0);
    Stream s;
    Block block = storedBlock(code);
    block.filters = {0x04, 0x00, 0x21, 0x01, 0x10};
    block.filterCount = 2;
    block.content = filtered;
    s.blocks = {block};
    const Bytes data = s.build();
    EXPECT_EQ(decode(data).output, filtered);  // in place in a memory buffer
    MemoryInputStream input(data);
    MemoryOutputBuffer buffer;
    ConsumerAdaptor consumer([&](std::vector<std::uint8_t> piece) { buffer.writeBytes(piece); });
    decodeXz(XzDecoderOptions{}, input, consumer);  // through the filtering sink
    EXPECT_EQ(buffer.bytes().toVector(), filtered);
}

}  // namespace
}  // namespace codecs::test
