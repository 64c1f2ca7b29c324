#include "codecs/bzip2_decoder.h"

#include "codecs/bzip2_encoder.h"
#include "codecs/codec_exception.h"
#include "codecs/entry_compressor.h"
#include "fixtures/decoder_fixtures.h"
#include "test_bytes.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

struct Result {
    bool valid = false;
    Bytes output;
    std::int64_t positionAfter = 0;
};

Result decode(const Bytes& data, std::optional<std::int64_t> limit = std::nullopt)
{
    MemoryInputStream input(data);
    MemoryOutputBuffer sink;
    Bzip2Decoder decoder;
    Result result;
    result.valid = decodeBzip2(decoder, input, sink, limit);
    result.output = sink.bytes().toVector();
    result.positionAfter = input.position();
    return result;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes ours(const Bytes& content)
{
    MemoryInputStream input(content);
    MemoryOutputBuffer out;
    bzip2OneShot(input, out);
    return out.bytes().toVector();
}

const Bytes kText(std::begin(kFixtureText), std::end(kFixtureText));
const Bytes kStream(std::begin(kBzip2Text), std::end(kBzip2Text));
const Bytes kEmpty = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0};

// Sets the 3-bit table count of the stream's first block.
Bytes withTableCount(Bytes stream, unsigned count)
{
    auto bitAt = [&](std::size_t i) { return (stream[i / 8] >> (7 - i % 8)) & 1; };
    std::size_t at = 32 + 48 + 32 + 1 + 24;
    unsigned groups = 0;
    for (int i = 0; i < 16; ++i)
        groups += bitAt(at + static_cast<std::size_t>(i));
    at += 16 + 16 * groups;
    for (int i = 0; i < 3; ++i) {
        const std::size_t bit = at + static_cast<std::size_t>(i);
        const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        if ((count >> (2 - i)) & 1)
            stream[bit / 8] |= mask;
        else
            stream[bit / 8] &= static_cast<std::uint8_t>(~mask);
    }
    return stream;
}

TEST(Bzip2Decoder, StreamsAndWhatFollowsThem)
{
    Bytes flippedBlockCrc = kStream;
    flippedBlockCrc[12] ^= 0x04;
    Bytes flippedStreamCrc = kStream;
    flippedStreamCrc[flippedStreamCrc.size() - 2] ^= 0x10;
    Bytes levelZero = kEmpty;
    levelZero[3] = '0';
    const struct {
        const char* name;
        Bytes input;
        bool valid;
        Bytes output;
    } cases[] = {
        {"peer stream", kStream, true, kText},
        {"only the end marker", kEmpty, true, {}},
        {"two streams", concat({kStream, kEmpty, kStream}), true, concat({kText, kText})},
        {"junk after", concat({kStream, {'P', 'K', 3, 4}}), true, kText},
        {"bare BZ after", concat({kStream, {'B', 'Z'}}), false, kText},
        {"level 0", levelZero, false, {}},
        {"flipped block CRC", flippedBlockCrc, false, kText},  // the bytes go out before the check
        {"flipped stream CRC", flippedStreamCrc, false, kText},
        {"cut in the stream CRC", Bytes(kStream.begin(), kStream.end() - 2), false, kText},
        {"cut in the block", Bytes(kStream.begin(), kStream.begin() + 200), false, {}},
        {"table count 1", withTableCount(kStream, 1), false, {}},
        {"table count 7", withTableCount(kStream, 7), false, {}},
        {"table count 6", withTableCount(withTableCount(kStream, 6), 6), false, {}},
        {"empty input", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = decode(c.input);
        EXPECT_EQ(result.valid, c.valid);
        EXPECT_EQ(result.output, c.output);
    }
    // What follows a stream that is no stream header stays unread.
    EXPECT_EQ(decode(concat({kStream, {'P', 'K', 3, 4}})).positionAfter, static_cast<std::int64_t>(kStream.size()));
}

TEST(Bzip2Decoder, RunLengthsAndBlocksOfTheEncoder)
{
    const Bytes runs = concat({Bytes(4, 'a'), {'b'}, Bytes(259, 'c'), Bytes(5, 'd'), Bytes(4, 'e')});
    const Bytes large = concat({textBytes(700000, 3), randomBytes(600000, 4), Bytes(300000, 'z')});
    for (const Bytes* content : {&runs, &large}) {
        const Result result = decode(ours(*content));
        EXPECT_TRUE(result.valid);
        EXPECT_TRUE(result.output == *content);
    }
}

TEST(Bzip2Decoder, OutputLimit)
{
    EXPECT_TRUE(decode(kStream, static_cast<std::int64_t>(kText.size())).valid);
    EXPECT_THROW(decode(kStream, static_cast<std::int64_t>(kText.size()) - 1), SizeLimitException);
    EXPECT_THROW(decode(kStream, -1), ArgumentError);
}

}  // namespace
}  // namespace codecs::test
