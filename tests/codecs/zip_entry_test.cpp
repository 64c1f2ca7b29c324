#include "codecs/zip_entry.h"

#include "codecs/byte_stream_sinks.h"
#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "codecs/zip_entry_body_writer.h"
#include "codecs/zip_extraction.h"
#include "codecs/zip_reader.h"
#include "codecs/zip_writer.h"
#include "zip_test_support.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

// Seconds since the epoch of a local date and time.
std::int64_t localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

TEST(DosDateTime, ClampsToTheRangeAndStoresEvenSeconds)
{
    for (const char* zone : {"UTC0", "XST-8"}) {
        SCOPED_TRACE(zone);
        TimeZoneScope scope(zone);
        const struct {
            std::int64_t time;
            std::uint16_t date, time16;
        } cases[] = {
            {localTime(1975, 6, 1, 12, 0, 0), (0 << 9) | (1 << 5) | 1, 0},
            {localTime(2150, 1, 1, 0, 0, 0), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
            {localTime(2024, 3, 15, 10, 20, 59), (44 << 9) | (3 << 5) | 15, (10 << 11) | (20 << 5) | 29},
            {localTime(1980, 1, 1, 0, 0, 0), (0 << 9) | (1 << 5) | 1, 0},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(dosDate(c.time), c.date) << c.time;
            EXPECT_EQ(dosTime(c.time), c.time16) << c.time;
        }
        EXPECT_FALSE(dosDate(std::nullopt));
        EXPECT_EQ(timeFromDos((44 << 9) | (3 << 5) | 15, (10 << 11) | (20 << 5) | 29), localTime(2024, 3, 15, 10, 20, 58));
    }
}

TEST(ArchiveEntry, FromStreamStartsAtTheStreamsPosition)
{
    const Bytes data = randomBytes(300, 1);
    auto stream = std::make_shared<MemoryInputStream>(data);
    stream->skip(100);
    ArchiveEntry entry = entryFromStream("x", stream);
    EXPECT_EQ(entry.size, 200);
    EXPECT_EQ(entry.mode, 0644u);
    EXPECT_FALSE(entry.modificationTime);
    EXPECT_EQ(entryContent(entry)->toBytes().toVector(), Bytes(data.begin() + 100, data.end()));
    EXPECT_GT(entry.modificationTimeOrDefault(), 1700000000);
}

TEST(ArchiveEntry, ContentCrcOfEachSourceLeavesStreamsAtTheirStart)
{
    ArchiveEntry none;
    EXPECT_EQ(entryContentCrc(none), 0u);
    ArchiveEntry emptyBytes;
    emptyBytes.content.emplace<BytesContent>();
    EXPECT_EQ(entryContentCrc(emptyBytes), 0u);
    for (const std::size_t size : {std::size_t(1048576), std::size_t(1048577), std::size_t(0)}) {
        const Bytes data = randomBytes(size, size);
        ArchiveEntry bytes;
        bytes.content = BytesContent{SharedBytes(data)};
        EXPECT_EQ(entryContentCrc(bytes), updateCrc32(data)) << size;
        ArchiveEntry stream = entryFromStream("s", std::make_shared<MemoryInputStream>(data));
        EXPECT_EQ(entryContentCrc(stream), updateCrc32(data));
        EXPECT_EQ(std::get<StreamContent>(stream.content).stream->position(), 0);
    }
}

TEST(ArchiveEntry, ReleaseDropsCachedBytesAndWhatTheContentHolds)
{
    ArchiveEntry none;
    none.cachedBytes = BytesContent{SharedBytes(Bytes{1})};
    releaseEntryContent(none);
    EXPECT_FALSE(none.cachedBytes);
    ArchiveEntry bytes;
    bytes.content = BytesContent{SharedBytes(Bytes{1, 2})};
    releaseEntryContent(bytes);
    EXPECT_FALSE(std::get<BytesContent>(bytes.content).bytes);
}

// A sink that records the size of every write.
struct WriteSizes {
    std::vector<std::size_t> sizes;
    ConsumerAdaptor sink{[this](std::vector<std::uint8_t> block) { sizes.push_back(block.size()); }};
};

TEST(EntryBodyWriter, StoredPiecesAreAtMost64KiB)
{
    for (const std::size_t size : {std::size_t(65536), std::size_t(65537)}) {
        WriteSizes out;
        EntryHeaderRecord header;
        header.method = CompressionMethod::none;
        header.streamed = true;
        const Bytes data = randomBytes(size, 2);
        int completions = 0;
        EntryBodyWriter body(std::make_shared<MemoryInputStream>(data), out.sink, header, [&] { ++completions; });
        body.finishEntryBody();
        body.finishEntryBody();
        EXPECT_EQ(completions, 1);
        const std::vector<std::size_t> pieces(out.sizes.begin(), out.sizes.end() - 4);  // then the descriptor's four fields
        const std::vector<std::size_t> expected = size == 65536 ? std::vector<std::size_t>{65536} : std::vector<std::size_t>{65536, 1};
        EXPECT_EQ(pieces, expected);
        EXPECT_EQ(header.crc32, updateCrc32(data));
        EXPECT_EQ(header.compressedSize, size);
        EXPECT_EQ(header.uncompressedSize, size);
    }
}

TEST(EntryBodyWriter, EmptyDeflatedBodyIsTheEmptyFinalBlock)
{
    MemoryOutputBuffer out;
    EntryHeaderRecord header;
    header.streamed = true;
    EntryBodyWriter body(std::make_shared<MemoryInputStream>(SharedBytes()), out, header, {});
    body.finishEntryBody();
    const Bytes expected = {0x03, 0x00, 0x50, 0x4B, 0x07, 0x08, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out.bytes().toVector(), expected);
}

// An input whose reads fail after the first piece.
class FailingStream final : public ByteInputStream {
public:
    std::int64_t position() const override { return m_position; }
    std::int64_t remaining() override { return 1000000 - m_position; }
    std::uint8_t readByte() override { return 0; }
    std::unique_ptr<ByteInputStream> subStream(std::int64_t, std::int64_t) override { return nullptr; }
    void seek(std::int64_t p) override { m_position = p; }
    std::size_t read(std::span<std::uint8_t> into) override
    {
        if (m_position > 0)
            throw std::runtime_error("disk read failed");
        m_position += static_cast<std::int64_t>(into.size());
        return into.size();
    }
    SharedBytes toBytes() override { return {}; }

protected:
    std::uint64_t readFixed(int) override { return 0; }

private:
    std::int64_t m_position = 0;
};

TEST(EntryBodyWriter, AFailingBodyRunsNoCompletionAndStaysOpen)
{
    MemoryOutputBuffer out;
    EntryHeaderRecord header;
    header.streamed = true;
    bool completed = false;
    EntryBodyWriter body(std::make_shared<FailingStream>(), out, header, [&] { completed = true; });
    EXPECT_THROW(body.finishEntryBody(), std::runtime_error);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(body.isFinished());
}

TEST(EntryBodyWriter, PreparedBodyIsCopiedAndItsInputPutBack)
{
    MemoryOutputBuffer out;
    EntryHeaderRecord header;
    header.method = CompressionMethod::none;
    const Bytes data = randomBytes(2000000, 3);
    auto input = std::make_shared<MemoryInputStream>(data);
    input->skip(10);
    EntryBodyWriter body(input, out, header, {});
    body.finishEntryBody();
    EXPECT_EQ(out.length(), data.size() - 10);
    EXPECT_EQ(input->position(), 10);
}

TEST(ZipExtraction, StoredAndLargeDeflatedEntriesThroughEachPath)
{
    const Bytes content = textBytes(400000, 4);
    MemoryOutputBuffer archiveBytes;
    {
        ZipArchiveWriter writer(archiveBytes);
        ArchiveEntry deflated = entryFromStream("d", std::make_shared<MemoryInputStream>(content));
        ArchiveEntry stored = entryFromStream("s", std::make_shared<MemoryInputStream>(content));
        stored.requestedMethod = CompressionMethod::none;
        for (ArchiveEntry* e : {&deflated, &stored})
            if (auto body = writer.addEntry(*e))
                body->finishEntryBody();
        writer.finishArchive();
    }
    MemoryInputStream stream(archiveBytes.bytes());
    ZipArchive archive = listZipArchive(stream);
    for (const char* name : {"d", "s"}) {
        SCOPED_TRACE(name);
        ZipEntryData& data = *archive.find(name)->zipData();
        data.verifyCrc = true;
        data.strict = true;
        const std::int64_t before = data.rawData->position();
        MemoryOutputBuffer sink;
        extractWithChecks(data, sink);
        EXPECT_EQ(sink.bytes().toVector(), content);
        EXPECT_EQ(data.rawData->position(), before);
        // The straight-from-the-archive path that large deflate data takes.
        EXPECT_EQ(entryData(data, true, 1000)->toBytes().toVector(), content);
        EXPECT_EQ(entryData(data, false)->remaining(), data.compressedSize);
        EXPECT_EQ(data.rawData->position(), before);
        EXPECT_EQ(entryContentCrc(*archive.find(name)), updateCrc32(content));
    }
}

TEST(ZipExtraction, UnsupportedMethodsNameTheEntry)
{
    for (const std::uint16_t method : {99, 7}) {
        SCOPED_TRACE(method);
        HandEntry hand = handEntry("m.bin", Bytes{1, 2, 3});
        hand.method = method;
        MemoryInputStream stream(handArchive({hand}));
        ZipArchive archive = listZipArchive(stream);
        ZipEntryData& data = *archive.entries().at(0).zipData();
        MemoryOutputBuffer sink;
        try {
            extractEntry(data, sink);
            ADD_FAILURE() << "no failure";
        } catch (const CodecFormatException& e) {
            EXPECT_STREQ(e.what(), "zip: unsupported compression method for m.bin");
        }
        EXPECT_EQ(sink.length(), 0u);
    }
}

}  // namespace
}  // namespace codecs::test
