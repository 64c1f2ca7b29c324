#include "codecs/deflate.h"

#include "codecs/codec_exception.h"
#include "test_bytes.h"
#include <gtest/gtest.h>
#include <zlib.h>

namespace codecs::test {
namespace {

// Raw deflate from zlib itself, the reference for what the adapter must undo.
Bytes rawDeflate(const Bytes& input, int level = 6)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&stream, input.size()));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string failureOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const CodecFormatException& e) {
        return e.what();
    }
    return "no failure";
}

TEST(Inflate, RoundTripsThroughStreamsAndArrays)
{
    for (const Bytes& input : {Bytes{}, textBytes(10, 1), textBytes(300000, 2), randomBytes(200000, 3)}) {
        SCOPED_TRACE(input.size());
        const Bytes compressed = rawDeflate(input);
        EXPECT_EQ(inflateBytes(SharedBytes(compressed)).toVector(), input);
        EXPECT_EQ(inflateBytes(SharedBytes(compressed), static_cast<std::int64_t>(input.size())).toVector(), input);
        MemoryInputStream stream(compressed);
        MemoryOutputBuffer out;
        inflateToSink(stream, out);
        EXPECT_EQ(out.bytes().toVector(), input);
        EXPECT_EQ(stream.remaining(), 0);
    }
}

TEST(Inflate, EmptyFinalBlockAndTrailingBytes)
{
    EXPECT_TRUE(inflateBytes(SharedBytes(Bytes{0x03, 0x00})).empty());
    Bytes withTail = rawDeflate(textBytes(1000, 4));
    withTail.insert(withTail.end(), {1, 2, 3, 4});
    EXPECT_EQ(inflateBytes(SharedBytes(withTail)).toVector(), textBytes(1000, 4));
}

TEST(Inflate, StoredBlocksAroundThe64KiBStep)
{
    for (const std::size_t size : {65535u, 65536u, 65537u}) {
        const Bytes input = randomBytes(size, size);
        EXPECT_EQ(inflateBytes(SharedBytes(rawDeflate(input, 0))).toVector(), input) << size;
    }
}

TEST(Inflate, CorruptAndTruncatedDataAreInvalidZlibData)
{
    const Bytes reservedBlockType = {0x07, 0x00};
    const Bytes whole = rawDeflate(textBytes(50000, 5));
    const Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    for (const Bytes& bad : {reservedBlockType, truncated, Bytes{}}) {
        SCOPED_TRACE(bad.size());
        const std::string message = failureOf([&] { inflateBytes(SharedBytes(bad)); });
        EXPECT_EQ(message.rfind("Invalid zlib data: ", 0), 0u) << message;
        MemoryInputStream stream(bad);
        MemoryOutputBuffer out;
        const std::string viaSink = failureOf([&] { inflateToSink(stream, out); });
        EXPECT_EQ(viaSink.rfind("Invalid zlib data: ", 0), 0u) << viaSink;
    }
}

TEST(Inflate, OutputAboveTheCapFailsAndTheCrossingWriteNeverArrives)
{
    const Bytes input = textBytes(100000, 6);
    const Bytes compressed = rawDeflate(input);
    EXPECT_EQ(inflateBytes(SharedBytes(compressed), 100000).size(), 100000u);
    try {
        inflateBytes(SharedBytes(compressed), 99999);
        ADD_FAILURE() << "no failure";
    } catch (const SizeLimitException& e) {
        EXPECT_STREQ(e.what(), "The decoded data is larger than the 99999 bytes allowed");
    }
    MemoryInputStream stream(compressed);
    MemoryOutputBuffer out;
    EXPECT_THROW(inflateToSink(stream, out, 70000), SizeLimitException);
    EXPECT_LE(out.length(), 70000u);
    EXPECT_EQ(out.length() % 65536, 0u);
}

TEST(RawDeflater, OneEncoderServesSeveralStreams)
{
    RawDeflater deflater(6);
    for (const Bytes& input : {textBytes(100000, 7), Bytes{}, randomBytes(70000, 8)}) {
        MemoryOutputBuffer out;
        deflater.reset(out);
        deflater.write(input);
        deflater.finish();
        EXPECT_EQ(inflateBytes(out.bytes()).toVector(), input);
    }
}

}  // namespace
}  // namespace codecs::test
