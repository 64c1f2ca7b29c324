#include "codecs/zip_writer.h"

#include "codecs/byte_stream_file.h"
#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "codecs/deflate.h"
#include "codecs/zip_extraction.h"
#include "codecs/zip_reader.h"
#include "zip_test_support.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace codecs::test {
namespace {

namespace fs = std::filesystem;

std::uint32_t u32At(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t u16At(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Writes entries into a memory archive and returns its bytes.
Bytes archiveOf(std::vector<ArchiveEntry> entries)
{
    MemoryOutputBuffer out;
    ZipArchiveWriter writer(out);
    for (ArchiveEntry& entry : entries)
        if (auto body = writer.addEntry(entry))
            body->finishEntryBody();
    writer.finishArchive();
    return out.bytes().toVector();
}

ArchiveEntry fileEntry(const std::string& name, const Bytes& content)
{
    ArchiveEntry entry = entryFromStream(name, std::make_shared<MemoryInputStream>(content));
    entry.modificationTime = 1710498030;
    return entry;
}

TEST(ZipArchiveWriter, FileEntryLayoutStreamsDeflateWithADescriptor)
{
    const Bytes content = textBytes(10, 1);
    const Bytes bytes = archiveOf({fileEntry("ten.txt", content)});
    EXPECT_EQ(u32At(bytes, 0), 0x04034B50u);
    EXPECT_EQ(u16At(bytes, 4), 20);
    EXPECT_EQ(u16At(bytes, 6), 0x0808);
    EXPECT_EQ(u16At(bytes, 8), 8);
    EXPECT_EQ(u32At(bytes, 14), 0u);  // CRC and sizes follow the data
    EXPECT_EQ(u32At(bytes, 18), 0u);
    EXPECT_EQ(u32At(bytes, 22), 0u);
    EXPECT_EQ(u16At(bytes, 28), 0);  // no local extra
    const std::size_t data = 30 + 7;
    const std::size_t central = bytes.size() - 22 - (46 + 7 + 9);
    const std::size_t descriptor = central - 16;
    EXPECT_EQ(u32At(bytes, descriptor), 0x08074B50u);
    EXPECT_EQ(u32At(bytes, descriptor + 4), updateCrc32(content));
    EXPECT_EQ(u32At(bytes, descriptor + 8), descriptor - data);
    EXPECT_EQ(u32At(bytes, descriptor + 12), 10u);
    EXPECT_EQ(inflateBytes(SharedBytes(Bytes(bytes.begin() + data, bytes.begin() + descriptor))).toVector(), content);
    // Central header: version made by 20, "UT" field only there, mode in the high half.
    EXPECT_EQ(u32At(bytes, central), 0x02014B50u);
    EXPECT_EQ(u16At(bytes, central + 4), 20);
    EXPECT_EQ(u16At(bytes, central + 30), 9);
    EXPECT_EQ(u32At(bytes, central + 38), 0644u << 16);
    EXPECT_EQ(u16At(bytes, central + 46 + 7), 0x5455);
    EXPECT_EQ(u32At(bytes, central + 46 + 7 + 5), 1710498030u);
}

TEST(ZipArchiveWriter, FoldersLinksAndNonAsciiNames)
{
    ArchiveEntry folder;
    folder.name = "sub\\dir";
    folder.isFile = false;
    folder.mode = 040755;
    folder.modificationTime = 0;
    ArchiveEntry link = fileEntry("a", {});
    link.symlinkTarget = "b";
    link.mode = 0100777;
    ArchiveEntry accented = fileEntry("é", {});
    const Bytes bytes = archiveOf({folder, link, accented});
    MemoryInputStream stream(bytes);
    ZipArchive archive = listZipArchive(stream);
    ASSERT_EQ(archive.entries().size(), 3u);
    EXPECT_EQ(archive.entries()[0].name, "sub/dir/");
    EXPECT_FALSE(archive.entries()[0].isFile);
    // Central headers in order: find each by its signature.
    std::vector<std::size_t> centrals;
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at)
        if (u32At(bytes, at) == 0x02014B50)
            centrals.push_back(at);
    ASSERT_EQ(centrals.size(), 3u);
    EXPECT_EQ(u16At(bytes, centrals[0] + 10), 0);  // stored
    EXPECT_EQ(u32At(bytes, centrals[0] + 16), 0u);
    EXPECT_EQ(u32At(bytes, centrals[0] + 38), (040755u << 16) | 0x10);
    EXPECT_EQ(u16At(bytes, centrals[1] + 4), 0x0314);
    EXPECT_EQ(u32At(bytes, centrals[1] + 16), updateCrc32(asBytes("b")));
    EXPECT_EQ(u32At(bytes, centrals[1] + 24), 1u);
    EXPECT_EQ(u32At(bytes, centrals[1] + 38) >> 16, 0xA1FFu);
    EXPECT_EQ(u16At(bytes, centrals[2] + 4), 40);
    EXPECT_EQ(archive.find("a")->symlinkTarget.value_or(""), "b");
}

TEST(ZipArchiveWriter, NameLimitIs65535Utf8Bytes)
{
    MemoryOutputBuffer out;
    ZipArchiveWriter writer(out);
    ArchiveEntry fits = fileEntry(std::string(65533, 'n') + "é", {});
    if (auto body = writer.addEntry(fits))
        body->finishEntryBody();
    const std::uint64_t before = out.length();
    ArchiveEntry tooLong = fileEntry(std::string(65534, 'n') + "é", {});
    try {
        writer.addEntry(tooLong);
        ADD_FAILURE() << "no failure";
    } catch (const CodecFormatException& e) {
        EXPECT_STREQ(e.what(), "zip: name is longer than 65535 bytes");
    }
    EXPECT_EQ(out.length(), before);
    EXPECT_EQ(writer.records().size(), 1u);
}

TEST(ZipArchiveWriter, DeclaredSizeDecidesZip64AheadAndTheDescriptorWidth)
{
    const Bytes content = randomBytes(1000, 2);
    // The smallest declared size whose deflate bound passes 4 GiB.
    std::uint64_t size = 4294967295ull - 2000000;
    while (size + size / 4096 + size / 16384 + size / 33554432 + 13 <= 0xFFFFFFFFull)
        ++size;
    for (const std::uint64_t declared : {size - 1, size}) {
        ArchiveEntry entry = fileEntry("x", content);
        entry.size = static_cast<std::int64_t>(declared);
        const Bytes bytes = archiveOf({entry});
        const bool zip64 = declared == size;
        SCOPED_TRACE(declared);
        EXPECT_EQ(u16At(bytes, 4), zip64 ? 45 : 20);
        EXPECT_EQ(u16At(bytes, 28), zip64 ? 20 : 0);
        const std::size_t central = bytes.size() - 22 - (46 + 1 + 9);
        const std::size_t descriptorSize = zip64 ? 24 : 16;
        EXPECT_EQ(u32At(bytes, central - descriptorSize), 0x08074B50u);
        EXPECT_EQ(u16At(bytes, central + 6), zip64 ? 45 : 20);
    }
}

TEST(ZipArchiveWriter, DescriptorCountsBytesStillInTheOutputBufferAcrossItsEdge)
{
    ScratchFolder scratch;
    const Bytes first = randomBytes(700000, 3);
    const Bytes second = randomBytes(700000, 4);  // crosses the 1 MiB buffer
    {
        ZipFileWriter writer(scratch / "edge.zip");
        ArchiveEntry a = fileEntry("a", first);
        ArchiveEntry b = fileEntry("b", second);
        writer.addEntry(a);
        writer.addEntry(b);
        writer.close();
    }
    auto stream = openFileForReading(scratch / "edge.zip");
    ZipArchive archive = listZipArchive(*stream);
    for (const char* name : {"a", "b"}) {
        ZipEntryData& data = *archive.find(name)->zipData();
        data.verifyCrc = true;
        data.strict = true;
        EXPECT_EQ(entryData(data, true)->toBytes().toVector(), std::string(name) == "a" ? first : second) << name;
    }
    stream->close();
}

TEST(ZipFileWriter, FileWindowIsFixedWhenOpened)
{
    ScratchFolder scratch;
    const Bytes original = textBytes(200000, 5);
    writeFile(scratch / "grows.txt", original);
    auto stream = std::shared_ptr<FileInputStream>(openFileForReading(scratch / "grows.txt"));
    // The file grows after it was opened; only the bytes of the window are packed.
    {
        std::FILE* file = std::fopen((scratch / "grows.txt").c_str(), "ab");
        std::fputs("appended later", file);
        std::fclose(file);
    }
    {
        ZipFileWriter writer(scratch / "out.zip");
        ArchiveEntry entry = entryFromStream("grows.txt", stream);
        entry.modificationTime = 0;
        writer.addEntry(entry);
        writer.close();
    }
    auto archiveStream = openFileForReading(scratch / "out.zip");
    ZipArchive archive = listZipArchive(*archiveStream);
    ZipEntryData& data = *archive.find("grows.txt")->zipData();
    data.verifyCrc = true;
    data.strict = true;
    EXPECT_EQ(entryData(data, true)->toBytes().toVector(), original);
    archiveStream->close();
}

TEST(ZipFileWriter, ShrinkingFileGivesMatchingCrcAndSizes)
{
    ScratchFolder scratch;
    writeFile(scratch / "shrinks.txt", textBytes(300000, 6));
    auto stream = std::shared_ptr<FileInputStream>(openFileForReading(scratch / "shrinks.txt"));
    ::truncate((scratch / "shrinks.txt").c_str(), 1000);
    {
        ZipFileWriter writer(scratch / "out.zip");
        ArchiveEntry entry = entryFromStream("shrinks.txt", stream);
        writer.addEntry(entry);
        writer.close();
    }
    auto archiveStream = openFileForReading(scratch / "out.zip");
    ZipArchive archive = listZipArchive(*archiveStream);
    ArchiveEntry& entry = *archive.find("shrinks.txt");
    EXPECT_EQ(entry.size, 1000);
    entry.zipData()->verifyCrc = true;
    entry.zipData()->strict = true;
    EXPECT_EQ(entryContent(entry)->remaining(), 1000);
    archiveStream->close();
}

TEST(ZipFileWriter, WalkSkipsLinksAndSpecialFilesWithoutOpeningThem)
{
    ScratchFolder scratch;
    const fs::path root = scratch / "root";
    fs::create_directories(root / "real");
    fs::create_directories(scratch / "outside");
    writeFile(scratch / "outside/secret.txt", Bytes{'o'});
    writeFile(root / "real/file.txt", Bytes{'f'});
    fs::create_symlink(scratch / "outside", root / "folder-link");
    fs::create_symlink(scratch / "outside/secret.txt", root / "file-link");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    {
        ZipFileWriter writer(scratch / "out.zip");
        writer.addDirectory(root);
        writer.close();
    }
    auto stream = openFileForReading(scratch / "out.zip");
    ZipArchive archive = listZipArchive(*stream);
    std::vector<std::string> names;
    for (const ArchiveEntry& e : archive.entries())
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"real/", "real/file.txt"}));
    stream->close();
}

TEST(ZipFileWriter, InvalidUtf8FileNamesGetReplacementCharacters)
{
    EXPECT_EQ(detail::utf8FileName("a\xFF" "b\xC3\xA9\xE2\x82"), "a\xEF\xBF\xBD" "b\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ZipArchiveWriter, RawCopyKeepsStoredBytesAndMethod)
{
    const Bytes content = textBytes(50000, 7);
    const Bytes source = archiveOf({fileEntry("copied.txt", content)});
    MemoryInputStream sourceStream(source);
    ZipArchive listed = listZipArchive(sourceStream);
    ArchiveEntry& entry = listed.entries()[0];
    const std::int64_t storedSize = entry.zipData()->compressedSize;
    const Bytes copy = archiveOf({entry});
    MemoryInputStream copyStream(copy);
    ZipArchive again = listZipArchive(copyStream);
    ArchiveEntry& copied = again.entries()[0];
    EXPECT_EQ(copied.zipData()->method, CompressionMethod::deflate);
    EXPECT_EQ(copied.zipData()->compressedSize, storedSize);
    EXPECT_FALSE(copied.zipData()->flags & 0x0008);  // known sizes: no descriptor
    copied.zipData()->verifyCrc = true;
    copied.zipData()->strict = true;
    EXPECT_EQ(entryContent(copied)->toBytes().toVector(), content);
}

}  // namespace
}  // namespace codecs::test
