#include "codecs/byte_stream.h"

#include "codecs/byte_stream_file.h"
#include "codecs/byte_stream_pulled.h"
#include "codecs/byte_stream_sinks.h"
#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "codecs/output_writer.h"
#include "zip_test_support.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

TEST(MemoryInputStream, OffsetAndLengthAreClampedToTheSource)
{
    const Bytes source = {1, 2, 3, 4, 5, 6};
    const struct {
        std::int64_t offset, length;
        Bytes expected;
    } cases[] = {
        {-5, -1, source}, {2, 100, {3, 4, 5, 6}}, {9, -1, {}}, {1, 2, {2, 3}}, {0, -7, source},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        MemoryInputStream stream(source, c.offset, c.length);
        EXPECT_EQ(stream.toBytes().toVector(), c.expected);
    }
}

TEST(MemoryInputStream, ReadsLittleEndianAndRaisesThePositionRangeErrorPastTheEnd)
{
    MemoryInputStream stream(Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B});
    EXPECT_EQ(stream.readUint16LE(), 0x0201);
    EXPECT_EQ(stream.readUint64LE(), 0x0A09080706050403u);
    try {
        stream.readUint32LE();
        ADD_FAILURE() << "no failure";
    } catch (const RangeError& e) {
        EXPECT_EQ(e.name(), "position");
    }
    EXPECT_EQ(stream.readByte(), 0x0B);
    EXPECT_THROW(stream.readByte(), RangeError);
}

TEST(MemoryInputStream, WindowsShareTheBytesAndMoveIndependently)
{
    auto parent = MemoryInputStream::copyOf(asBytes("hello world"));
    parent->skip(6);
    auto peeked = parent->peekStream(3);
    auto read = parent->readStream(-1);
    EXPECT_EQ(parent->position(), 11);
    EXPECT_EQ(peeked->readText(10), "wor");
    EXPECT_EQ(read->readText(100), "world");
    auto sub = parent->subStream(0, 5);
    EXPECT_EQ(sub->readText(5), "hello");
    EXPECT_EQ(parent->position(), 11);
    parent->rewind(100);
    EXPECT_EQ(parent->position(), 0);
    // A view keeps its storage alive after the stream that made it is gone.
    const SharedBytes view = parent->toBytes();
    parent.reset();
    EXPECT_EQ(std::string(view.span().begin(), view.span().end()), "hello world");
}

TEST(ByteInputStream, TextIsUtf8WhenValidElseOneCharacterPerByte)
{
    MemoryInputStream valid(Bytes{0xC3, 0xA9, 'x'});
    EXPECT_EQ(valid.readText(3), "\xC3\xA9x");
    MemoryInputStream invalid(Bytes{0xE9, 'x'});
    EXPECT_EQ(invalid.readText(2), "\xC3\xA9x");
    MemoryInputStream asked(Bytes{0xC3, 0xA9});
    EXPECT_EQ(asked.readText(2, false), "\xC3\x83\xC2\xA9");
}

TEST(FileInputStream, FixedWidthReadsPastTheEndGiveZeroAndMoveToTheEnd)
{
    ScratchFolder scratch;
    writeFile(scratch / "f", Bytes{1, 2, 3, 4, 5, 6, 7});
    auto stream = openFileForReading(scratch / "f");
    stream->skip(4);
    EXPECT_EQ(stream->readUint32LE(), 0u);
    EXPECT_EQ(stream->position(), 7);
    EXPECT_EQ(stream->readUint16LE(), 0u);
    EXPECT_EQ(stream->readByte(), 0u);
    EXPECT_EQ(stream->position(), 7);
    stream->seek(1);
    EXPECT_EQ(stream->readUint32LE(), 0x05040302u);
    stream->close();
    EXPECT_EQ(stream->remaining(), 0);
}

TEST(BufferedFileReader, CapacityFollowsTheFileAndJumpsReadAtMost4KiB)
{
    ScratchFolder scratch;
    const struct {
        std::size_t length, capacity;
    } cases[] = {{5, 8}, {0, 8}, {1000, 1000}, {1000000, 65536}};
    for (const auto& c : cases) {
        writeFile(scratch / "f", randomBytes(c.length, 1));
        BufferedFileReader reader(std::make_shared<FileHandle>(scratch / "f"));
        EXPECT_EQ(reader.capacity(), c.capacity) << c.length;
    }
    const Bytes data = randomBytes(1000000, 2);
    writeFile(scratch / "f", data);
    BufferedFileReader reader(std::make_shared<FileHandle>(scratch / "f"));
    reader.refill(500000);
    EXPECT_EQ(reader.validCount(), 4096u);
    reader.refill(500000 + 4096);
    EXPECT_EQ(reader.validCount(), 65536u);  // sequential
    reader.refill(10, 10000);
    EXPECT_EQ(reader.validCount(), 10000u);
    std::vector<std::uint8_t> into(200000);
    EXPECT_EQ(reader.readInto(900000, into), 100000u);  // larger than the buffer: straight from the file
    EXPECT_TRUE(std::equal(into.begin(), into.begin() + 100000, data.begin() + 900000));
    EXPECT_EQ(reader.valueAt(999998, 4), 0u);
    EXPECT_EQ(reader.valueAt(999998, 2), std::uint64_t(data[999998]) | std::uint64_t(data[999999]) << 8);
    EXPECT_THROW(reader.bytesAt(-1, 4), RangeError);
    EXPECT_TRUE(reader.bytesAt(1000000, 4).empty());
}

TEST(FileOutputStream, WritesAtTheBufferEdgeAndReadBackKeepTheEnd)
{
    ScratchFolder scratch;
    const std::size_t capacity = 64;
    const Bytes data = randomBytes(400, 3);
    const struct {
        const char* what;
        std::vector<std::size_t> writes;
    } cases[] = {
        {"1-byte write fills the buffer", {63, 1, 1}},
        {"write of exactly capacity - fill", {10, 54, 3}},
        {"write larger than the capacity", {5, 200, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileOutputStream out(scratch / "out", capacity);
        Bytes expected;
        std::size_t at = 0;
        for (const std::size_t n : c.writes) {
            const auto piece = std::span(data).subspan(at, n);
            if (n == 1)
                out.writeByte(piece[0]);
            else
                out.writeBytes(piece);
            expected.insert(expected.end(), piece.begin(), piece.end());
            at += n;
            // Read-back of the last four bytes, from the buffer or from the file.
            const SharedBytes tail = out.readBack(-4);
            EXPECT_TRUE(std::equal(tail.span().begin(), tail.span().end(), expected.end() - 4));
        }
        // A read-back spanning flushed and unflushed bytes; the next write still lands at the end.
        const SharedBytes all = out.readBack(0);
        EXPECT_EQ(all.toVector(), expected);
        out.writeUint32LE(0xA1B2C3D4);
        RecordBytes tail;
        tail.u32(0xA1B2C3D4);
        expected.insert(expected.end(), tail.bytes().begin(), tail.bytes().end());
        EXPECT_EQ(out.length(), expected.size());
        out.close();
        EXPECT_EQ(readFile(scratch / "out"), expected);
    }
}

TEST(MemoryOutputBuffer, ReadBackViewsStayValidAndUnchangedAfterGrowthAndLowering)
{
    MemoryOutputBuffer buffer(4);
    buffer.writeBytes(asBytes("abcd"));
    const SharedBytes view = buffer.readBack(1, 3);
    buffer.writeBytes(asBytes("efghijkl"));  // grows to new storage
    buffer.setLength(2);
    buffer.writeBytes(asBytes("XY"));
    EXPECT_EQ(std::string(view.span().begin(), view.span().end()), "bc");
    EXPECT_EQ(std::string(buffer.takeBytes().begin(), buffer.takeBytes().end()), "abXY");
    const SharedBytes end = buffer.readBack(-2);
    EXPECT_EQ(std::string(end.span().begin(), end.span().end()), "XY");
    buffer.ensureCapacity(1000);
    EXPECT_EQ(buffer.capacity(), 1000u);
    EXPECT_EQ(buffer.length(), 4u);
    buffer.writeUint64LE(0x0102030405060708);
    EXPECT_EQ(buffer.takeBytes()[4], 0x08);
    EXPECT_EQ(buffer.takeBytes()[11], 0x01);
}

TEST(OutputSinks, StreamedAndFilteredSinksRefuseReadBack)
{
    CollectingSink downstream;
    EncoderOutputWriter writer(downstream);
    writer.writeBytes(asBytes("abc"));
    try {
        writer.readBack(0);
        ADD_FAILURE() << "no failure";
    } catch (const UnsupportedOperationError& e) {
        EXPECT_STREQ(e.what(), "a streamed result cannot be read back");
    }
    std::vector<Bytes> blocks;
    ConsumerAdaptor adaptor([&](std::vector<std::uint8_t> block) { blocks.push_back(std::move(block)); });
    adaptor.writeBytes(asBytes("xy"));
    adaptor.writeByte('z');
    EXPECT_EQ(blocks, (std::vector<Bytes>{{'x', 'y'}, {'z'}}));
    EXPECT_EQ(adaptor.length(), 3u);
    try {
        adaptor.readBack(0);
        ADD_FAILURE() << "no failure";
    } catch (const UnsupportedOperationError& e) {
        EXPECT_STREQ(e.what(), "filtered output cannot be read back");
    }
}

TEST(SizeCappedOutput, AcceptsTheLimitAndForwardsNothingOfTheWriteThatPassesIt)
{
    MemoryOutputBuffer wrapped;
    SizeCappedOutput capped(wrapped, 10);
    capped.writeBytes(asBytes("0123456"));
    capped.writeBytes(asBytes("789"));
    EXPECT_FALSE(capped.exceeded());
    try {
        capped.writeByte('!');
        ADD_FAILURE() << "no failure";
    } catch (const SizeLimitException& e) {
        EXPECT_STREQ(e.what(), "The decoded data is larger than the 10 bytes allowed");
    }
    EXPECT_TRUE(capped.exceeded());
    EXPECT_EQ(wrapped.length(), 10u);
}

TEST(ChecksumInputStream, CountsAndChecksumsEveryByteReadThroughIt)
{
    const Bytes data = textBytes(5000, 4);
    MemoryInputStream inner(data);
    ChecksumInputStream stream(inner);
    stream.readByte();
    stream.readUint32LE();
    std::vector<std::uint8_t> part(100);
    stream.read(part);
    stream.toBytes();
    EXPECT_EQ(stream.byteCount(), 5000u);
    EXPECT_EQ(stream.crc32(), updateCrc32(data));
}

struct PulledSetup {
    explicit PulledSetup(Bytes data, std::size_t chunk = 1000)
        : raw(std::move(data))
        , holder(std::make_shared<PulledDataHolder>(PullSource{raw, [this](std::vector<std::uint8_t>& c) {
                                                                   ++chunks;
                                                                   for (auto& b : c)
                                                                       b ^= 0xFF;
                                                               },
                                                               [this] { ++ends; }, chunk}))
    {
    }
    MemoryInputStream raw;
    int chunks = 0;
    int ends = 0;
    std::shared_ptr<PulledDataHolder> holder;
};

TEST(PulledInputStream, PullsOnDemandThroughTheChunkCallback)
{
    const Bytes data = randomBytes(10000, 5);
    PulledSetup setup(data);
    PulledInputStream open(setup.holder, 0, std::nullopt);
    EXPECT_EQ(open.readByte(), data[0] ^ 0xFF);
    EXPECT_EQ(setup.chunks, 1);
    auto window = open.readStream(1500);
    EXPECT_EQ(setup.chunks, 2);
    EXPECT_EQ(open.remaining(), 10000 - 1501);
    EXPECT_EQ(setup.ends, 1);
    const SharedBytes bytes = window->toBytes();
    ASSERT_EQ(bytes.size(), 1500u);
    EXPECT_EQ(bytes.data()[0], data[1] ^ 0xFF);
    EXPECT_EQ(setup.holder->readBack(-2).toVector(), (Bytes{std::uint8_t(data[9998] ^ 0xFF), std::uint8_t(data[9999] ^ 0xFF)}));
}

TEST(PulledDataHolder, DropsBytesBeforeTheMarkWhenItMustGrow)
{
    PulledSetup setup(randomBytes(300000, 6), 16384);
    PulledDataHolder& holder = *setup.holder;
    holder.ensure(100000, 1);
    holder.ensure(100000, 150000);
    EXPECT_EQ(holder.base(), 100000);
    try {
        holder.ensure(99999, 1);
        ADD_FAILURE() << "no failure";
    } catch (const CodecFormatException& e) {
        EXPECT_EQ(std::string(e.what()), "Position 99999 of the decoded data has already been read past, only the last "
                      + std::to_string(holder.fill()) + " bytes from 100000 are still held");
    }
    try {
        holder.readBack(5);
        ADD_FAILURE() << "no failure";
    } catch (const CodecFormatException& e) {
        EXPECT_STREQ(e.what(), "Position 5 of the decoded data is no longer held");
    }
}

}  // namespace
}  // namespace codecs::test
