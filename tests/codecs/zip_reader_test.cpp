#include "codecs/zip_reader.h"

#include "codecs/byte_stream_file.h"
#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "codecs/zip_extraction.h"
#include "codecs/zip_writer.h"
#include "zip_test_support.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VQ_SOURCE_DIR) / "tests/codecs/fixtures/zip";

ZipArchive listBytes(const Bytes& bytes, bool strict = false)
{
    MemoryInputStream stream(bytes);
    return listZipArchive(stream, strict);
}

std::string contentOf(ArchiveEntry& entry)
{
    const SharedBytes bytes = entryContent(entry)->toBytes();
    return {bytes.span().begin(), bytes.span().end()};
}

std::string failureOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ZipReader, ShortFilesAndTheBareEndRecordHaveNoEntries)
{
    EXPECT_TRUE(listBytes(Bytes(21, 0)).entries().empty());
    const Bytes bare = RecordBytes().u32(0x06054B50).u32(0).u32(0).u32(0).u32(0).u16(0).bytes();
    ASSERT_EQ(bare.size(), 22u);
    EXPECT_TRUE(listBytes(bare).entries().empty());
    EXPECT_EQ(findEndRecord(*std::make_unique<MemoryInputStream>(bare)), 0);
}

TEST(ZipReader, EndRecordSearchCopesWithComments)
{
    const HandEntry entry = handEntry("a.txt", Bytes{'h', 'i'});
    const struct {
        const char* what;
        std::string comment;
    } cases[] = {
        {"no comment", ""},
        {"100-byte comment", std::string(100, 'c')},
        {"comment holding the signature", "before PK\x05\x06 and after, long enough to hold a record........"},
        {"signature across two 1 KiB windows", std::string(1022, 'w')},
        {"longest comment", std::string(65535, 'l')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = handArchive({entry}, c.comment);
        MemoryInputStream stream(bytes);
        EXPECT_EQ(findEndRecord(stream), static_cast<std::int64_t>(bytes.size() - 22 - c.comment.size()));
        ZipArchive archive = listBytes(bytes);
        ASSERT_EQ(archive.entries().size(), 1u);
        EXPECT_EQ(contentOf(archive.entries()[0]), "hi");
    }
}

// A zip64 end record and locator in front of the end record; the locator's offset is given.
Bytes withZip64Records(const Bytes& plain, std::int64_t locatorOffset, bool recordPresent)
{
    const std::size_t end = plain.size() - 22;
    const std::uint32_t directorySize = plain[end + 12] | plain[end + 13] << 8 | plain[end + 14] << 16 | plain[end + 15] << 24;
    const std::uint32_t directoryOffset = plain[end + 16] | plain[end + 17] << 8 | plain[end + 18] << 16 | plain[end + 19] << 24;
    RecordBytes out;
    out.raw(std::span(plain).first(end));
    RecordBytes record;
    record.u32(recordPresent ? 0x06064B50 : 0x12345678).u64(44).u16(45).u16(45).u32(0).u32(0).u64(1).u64(1);
    record.u64(directorySize).u64(directoryOffset);
    out.raw(record.bytes());
    out.u32(0x07064B50).u32(0).u64(static_cast<std::uint64_t>(locatorOffset)).u32(1);
    out.u32(0x06054B50).u16(0).u16(0xFFFF).u16(0xFFFF).u16(0xFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(0);
    return out.bytes();
}

TEST(ZipReader, Zip64EndRecordIsFollowedAndFoundWhereItMoved)
{
    const Bytes plain = handArchive({handEntry("z.txt", Bytes{'z'})});
    const std::int64_t recordAt = static_cast<std::int64_t>(plain.size() - 22);
    EXPECT_EQ(listBytes(withZip64Records(plain, recordAt, true)).entries().size(), 1u);
    // Moved: the locator points 500 bytes too low, the record sits at end - 76.
    EXPECT_EQ(listBytes(withZip64Records(plain, recordAt - 50, true)).entries().size(), 1u);
    // No record anywhere: the listing is empty, and strict names the fault.
    const Bytes broken = withZip64Records(plain, recordAt, false);
    EXPECT_TRUE(listBytes(broken).entries().empty());
    EXPECT_EQ(failureOf([&] { listBytes(broken, true); }), "Invalid zip64 end of central directory offset");
}

TEST(ZipReader, PrependedDataIsSkippedByRelocation)
{
    ScratchFolder scratch;
    {
        ZipFileWriter writer(scratch / "a.zip");
        for (const char* name : {"one.txt", "two.txt"}) {
            ArchiveEntry entry = entryFromStream(name, MemoryInputStream::copyOf(asBytes(std::string(name) + " body")));
            writer.addEntry(entry);
        }
        writer.close();
    }
    const Bytes moved = concat(randomBytes(1000, 1), readFile(scratch / "a.zip"));
    ZipArchive archive = listBytes(moved);
    ASSERT_EQ(archive.entries().size(), 2u);
    EXPECT_EQ(contentOf(*archive.find("one.txt")), "one.txt body");
    EXPECT_EQ(contentOf(*archive.find("two.txt")), "two.txt body");
}

TEST(ZipReader, NamesFromCodePage437AndUnicodePathFields)
{
    auto stream = openFileForReading(kFixtures / "names.zip");
    ZipArchive archive = listZipArchive(*stream);
    std::vector<std::string> names;
    for (const ArchiveEntry& e : archive.entries())
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Çü", "unicode-café.txt", "naïve.txt"}));
    EXPECT_EQ(contentOf(archive.entries()[1]), "unicode");
    // The whole high half of the code page, against Python's table.
    Bytes high;
    for (int b = 128; b < 256; ++b)
        high.push_back(static_cast<std::uint8_t>(b));
    // python3 -c "import hashlib; print(hashlib.sha256(bytes(range(128, 256)).decode('cp437').encode()).hexdigest())"
    EXPECT_EQ(sha256Hex(asBytes(detail::cp437Text(high))), "6395cab87eae09bf6758684afcf3c8ed89423d4805a965c1ff438bbdd71f5816");
    stream->close();
}

TEST(ZipReader, KindsModesAndLinkTargetsFromTheAttributes)
{
    const auto made = [](const char* name, Bytes data, std::uint16_t versionMadeBy, std::uint32_t attributes) {
        HandEntry entry = handEntry(name, std::move(data));
        entry.versionMadeBy = versionMadeBy;
        entry.externalAttributes = attributes;
        return entry;
    };
    const std::vector<HandEntry> entries = {
        made("link", {'t', 0xE9}, 0x0314, 0xA1FF0000),
        made("folder", {}, 20, 0x10),
        made("unixdir", {}, 0x0314, 0x41ED0000),
        made("plain.txt", {'p'}, 20, 0),
        made("mode.sh", {'m'}, 0x0314, 0x81ED0000),
    };
    ZipArchive archive = listBytes(handArchive(entries));
    ASSERT_EQ(archive.entries().size(), 5u);
    const ArchiveEntry& link = *archive.find("link");
    EXPECT_EQ(link.mode, 0xA1FFu);
    EXPECT_EQ(link.symlinkTarget.value_or(""), "t\xC3\xA9");
    for (const char* name : {"folder", "unixdir"}) {
        const ArchiveEntry& folder = *archive.find(name);
        EXPECT_FALSE(folder.isFile) << name;
        EXPECT_EQ(folder.size, 0);
    }
    EXPECT_EQ(archive.find("folder")->mode, 0755u);
    EXPECT_EQ(archive.find("plain.txt")->mode, 0644u);
    EXPECT_EQ(archive.find("mode.sh")->mode, 0100755u);
}

TEST(ZipReader, DataDescriptorsWithAndWithoutSignature)
{
    const std::string text = "descriptor data";
    const Bytes data(text.begin(), text.end());
    const auto size = static_cast<std::uint32_t>(data.size());
    // No signature, and a CRC that equals the signature's value.
    HandEntry unsigned_ = handEntry("crc-like-signature", data);
    unsigned_.flags = 8;
    unsigned_.crc = 0x08074B50;
    unsigned_.descriptor = RecordBytes().u32(0x08074B50).u32(size).u32(size).bytes();
    // With signature and 8-byte sizes because the local extra has a zip64 field.
    HandEntry wide = handEntry("wide", data);
    wide.flags = 8;
    wide.localExtra = RecordBytes().u16(1).u16(16).u64(0).u64(0).bytes();
    wide.descriptor = RecordBytes().u32(0x08074B50).u32(updateCrc32(data)).u64(size).u64(size).bytes();
    HandEntry after = handEntry("after", Bytes{'x'});
    ZipArchive archive = listBytes(handArchive({unsigned_, wide, after}));
    ASSERT_EQ(archive.entries().size(), 3u);
    for (ArchiveEntry& entry : archive.entries()) {
        SCOPED_TRACE(entry.name);
        entry.zipData()->strict = true;
    }
    EXPECT_EQ(contentOf(*archive.find("crc-like-signature")), "descriptor data");
    EXPECT_EQ(archive.find("crc-like-signature")->crc32, 0x08074B50u);
    EXPECT_EQ(contentOf(*archive.find("wide")), "descriptor data");
    EXPECT_EQ(contentOf(*archive.find("after")), "x");
}

TEST(ZipReader, Zip64ExtraHoldsOnlyTheMarkedValuesInOrder)
{
    const Bytes data = {'a', 'b', 'c'};
    // Only the compressed size and the offset are marked; the field holds those two.
    HandEntry entry = handEntry("z64", data);
    entry.compressedSize = 0xFFFFFFFF;
    entry.centralExtra = RecordBytes().u16(1).u16(8).u64(3).bytes();
    ZipArchive archive = listBytes(handArchive({entry}));
    ASSERT_EQ(archive.entries().size(), 1u);
    ArchiveEntry& e = archive.entries()[0];
    EXPECT_EQ(e.zipData()->compressedSize, 3);
    EXPECT_EQ(e.size, 3);
    EXPECT_EQ(contentOf(e), "abc");
}

TEST(ZipReader, TimesComeFromTheExtendedTimestampElseFromDosFieldsInLocalTime)
{
    HandEntry stamped = handEntry("ut", Bytes{'u'});
    stamped.centralExtra = RecordBytes().u16(0x5455).u16(5).raw(Bytes{1}).u32(1700000001).bytes();
    HandEntry flagless = handEntry("flagless", Bytes{'f'});
    flagless.localExtra = RecordBytes().u16(0x5455).u16(5).raw(Bytes{0}).u32(1).bytes();
    const Bytes bytes = handArchive({stamped, flagless, handEntry("dos", Bytes{'d'})});
    for (const char* zone : {"UTC0", "XST-8"}) {
        SCOPED_TRACE(zone);
        TimeZoneScope scope(zone);
        ZipArchive archive = listBytes(bytes);
        EXPECT_EQ(archive.find("ut")->modificationTime, 1700000001);
        // 2025-01-01 12:00:00 local time.
        const std::int64_t dos = std::string(zone) == "UTC0" ? 1735732800 : 1735732800 - 8 * 3600;
        EXPECT_EQ(archive.find("dos")->modificationTime, dos);
        EXPECT_EQ(archive.find("flagless")->modificationTime, dos);
    }
}

TEST(ZipReader, ContentChecksNameTheEntry)
{
    HandEntry wrongCrc = handEntry("wrong-crc", Bytes{'a', 'b'});
    wrongCrc.crc = 1;
    HandEntry stored = handEntry("stored-long", Bytes{'a', 'b', 'c'});
    stored.uncompressedSize = 2;
    ZipArchive archive = listBytes(handArchive({wrongCrc, stored}));
    ZipEntryData& crc = *archive.find("wrong-crc")->zipData();
    EXPECT_EQ(entryData(crc, true)->remaining(), 2);  // no checks asked
    crc.verifyCrc = true;
    EXPECT_EQ(entryData(crc, true)->remaining(), 0);  // checked, not strict: invalid means empty
    crc.strict = true;
    EXPECT_THROW(entryData(crc, true), ChecksumException);
    EXPECT_EQ(failureOf([&] { entryData(crc, true); }), "zip: CRC32 of wrong-crc does not match");
    ZipEntryData& longer = *archive.find("stored-long")->zipData();
    longer.strict = true;
    EXPECT_EQ(failureOf([&] { entryData(longer, true); }), "The decoded data is larger than the 2 bytes allowed");
}

TEST(ZipReader, StrictListingNamesDamagedHeaders)
{
    const Bytes good = handArchive({handEntry("a.txt", Bytes{'a', 'b', 'c', 'd'})});
    Bytes noLocal = good;
    noLocal[0] = 'X';
    HandEntry longer = handEntry("a.txt", Bytes{'a'});
    longer.compressedSize = 5000;
    const Bytes truncated = handArchive({longer});
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"local header", noLocal, "zip: local header of a.txt is damaged"},
        {"content", truncated, "zip: content of a.txt is truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf([&] { listBytes(c.bytes, true); }), c.message);
        EXPECT_LE(listBytes(c.bytes).entries().size(), 1u);
    }
    // A damaged local header reads as an entry without data when not strict.
    ZipArchive lenient = listBytes(noLocal);
    ASSERT_EQ(lenient.entries().size(), 1u);
    EXPECT_EQ(contentOf(lenient.entries()[0]), "");
}

TEST(ZipReader, DamagedDirectoryGivesTheEntriesBeforeTheDamage)
{
    Bytes bytes = handArchive({handEntry("first", Bytes{'1'}), handEntry("second", Bytes{'2'})});
    // Break the second central header's signature.
    const std::size_t end = bytes.size() - 22;
    const std::size_t second = end - (46 + 6);
    bytes[second] = 'X';
    ZipArchive archive = listBytes(bytes);
    ASSERT_EQ(archive.entries().size(), 1u);
    EXPECT_EQ(archive.entries()[0].name, "first");
}

class EncryptedEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_stream = openFileForReading(kFixtures / "encrypted.zip");
        m_archive = listZipArchive(*m_stream);
    }
    void TearDown() override { m_stream->close(); }
    ArchiveEntry& entry(const char* name)
    {
        ArchiveEntry* found = m_archive.find(name);
        EXPECT_TRUE(found) << name;
        return *found;
    }

    std::unique_ptr<FileInputStream> m_stream;
    ZipArchive m_archive;
};

TEST_F(EncryptedEntries, AreRecognisedAndRefusedWithTheirMessages)
{
    const struct {
        const char* name;
        std::string message;
        bool password;
    } cases[] = {
        {"ae1-s1.txt", "password error", true},
        {"ae1-s2.txt", "password error", true},
        {"ae2-s3.txt", "password error", true},
        {"ae2-s3-exact.txt", "password error", true},
        {"ae2-s3-short.txt", "zip: content of ae2-s3-short.txt is truncated", false},
        {"method99-no-aes.bin", "zip: unsupported compression method for method99-no-aes.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZipEntryData& data = *entry(c.name).zipData();
        data.strict = true;
        const std::int64_t before = data.rawData->position();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                entryData(data, true);
                ADD_FAILURE() << "no failure";
            } catch (const PasswordException& e) {
                EXPECT_TRUE(c.password);
                EXPECT_EQ(e.what(), c.message);
            } catch (const CodecFormatException& e) {
                EXPECT_FALSE(c.password);
                EXPECT_EQ(e.what(), c.message);
            }
            EXPECT_EQ(data.rawData->position(), before);
        }
    }
    EXPECT_EQ(entry("ae1-s1.txt").zipData()->encryption, EncryptionMode::aes);
    EXPECT_EQ(entry("ae1-s1.txt").zipData()->aes->strength, 1);
    EXPECT_EQ(entry("ae1-s1.txt").zipData()->method, CompressionMethod::deflate);
    EXPECT_EQ(entry("ae1-s1.txt").crc32, 0x12345678u);
    EXPECT_FALSE(entry("ae2-s3.txt").crc32);
}

TEST_F(EncryptedEntries, WithoutDataReadAsEmptyAndAe2PassesTheCrcCheck)
{
    ZipEntryData& empty = *entry("aes-empty.txt").zipData();
    empty.verifyCrc = true;
    empty.strict = true;
    EXPECT_EQ(entryData(empty, true)->remaining(), 0);
    EXPECT_EQ(empty.encryption, EncryptionMode::none);
}

TEST_F(EncryptedEntries, RawCopiesAreRefusedLikeReads)
{
    ScratchFolder scratch;
    ZipFileWriter writer(scratch / "copy.zip");
    EXPECT_EQ(failureOf([&] { writer.addEntry(entry("ae1-s1.txt")); }), "password error");
    EXPECT_EQ(failureOf([&] { writer.addEntry(entry("ae2-method98.bin")); }),
              "zip: CRC32 of ae2-method98.bin is unknown without AES");
    EXPECT_EQ(writer.bytesWritten(), 0u);
    writer.close();
}

}  // namespace
}  // namespace codecs::test

namespace codecs::test {
namespace {

TEST(ZipReader, RelocationIsKeptOnlyWhereTheLocalHeaderProbesNoWorse)
{
    // 1000 bytes in front of an archive whose offsets were not adjusted. The junk may itself hold
    // a local header of the same name at the recorded offset.
    const Bytes decoy = handArchive({handEntry("a.txt", Bytes{'J'})});
    Bytes junkWithDecoy(decoy.begin(), decoy.begin() + 36);
    junkWithDecoy.resize(1000, 0);
    const Bytes randomJunk = randomBytes(1000, 9);
    const Bytes real = handArchive({handEntry("a.txt", Bytes{'R'})});
    Bytes renamed = real;  // the local name differs from the central one
    renamed[30] = 'b';
    Bytes unsigned_ = real;  // the local signature is gone
    unsigned_[0] = 'X';
    const struct {
        const char* what;
        Bytes bytes;
        std::string content;
        bool strictFails;
    } cases[] = {
        {"plain 0, adjusted 2", concat(randomJunk, real), "R", false},
        {"plain 2, adjusted 2", concat(junkWithDecoy, real), "R", false},
        {"plain 2, adjusted 1", concat(junkWithDecoy, renamed), "J", true},
        {"plain 2, adjusted 0", concat(junkWithDecoy, unsigned_), "J", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipArchive archive = listBytes(c.bytes);
        ASSERT_EQ(archive.entries().size(), 1u);
        EXPECT_EQ(contentOf(archive.entries()[0]), c.content);
        EXPECT_EQ(failureOf([&] { listBytes(c.bytes, true); }), c.strictFails ? "zip: central directory is damaged" : "no failure");
    }
}

TEST(ZipReader, StrictListingNamesACentralHeaderLongerThanTheDirectory)
{
    Bytes bytes = handArchive({handEntry("a.txt", Bytes{'a'})});
    const std::size_t central = bytes.size() - 22 - (46 + 5);
    bytes[central + 28] = 200;  // name length
    EXPECT_EQ(failureOf([&] { listBytes(bytes, true); }), "zip: central directory header is damaged");
    EXPECT_LE(listBytes(bytes).entries().size(), 1u);
}

}  // namespace
}  // namespace codecs::test

namespace codecs::test {
namespace {

TEST(ZipReader, ListingReadsLinkTargetsUpToThePathLimitOnly)
{
    const auto link = [](std::string name, std::size_t length) {
        HandEntry entry = handEntry(std::move(name), Bytes(length, 'x'));
        entry.versionMadeBy = 0x0314;
        entry.externalAttributes = 0xA1FF0000;
        return entry;
    };
    ZipArchive archive = listBytes(handArchive({link("longest", kMaxLinkTargetBytes)}));
    EXPECT_EQ(archive.find("longest")->symlinkTarget.value_or("").size(), std::size_t(kMaxLinkTargetBytes));
    EXPECT_THROW(listBytes(handArchive({link("longer", kMaxLinkTargetBytes + 1)})), SizeLimitException);
}

TEST(ZipReader, EntriesSharingStoredBytesAreFoundApart)
{
    Bytes archive = handArchive({handEntry("a", Bytes(100, 'a')), handEntry("b", Bytes(100, 'b'))});
    {
        MemoryInputStream stream(archive);
        EXPECT_NO_THROW(requireSeparateEntries(listZipArchive(stream)));
    }
    // The second central record points at the first entry's local header: both names, one body.
    const std::size_t central = [&] {
        for (std::size_t at = archive.size() - 22; at-- > 0;)
            if (archive[at] == 0x50 && archive[at + 1] == 0x4B && archive[at + 2] == 0x01 && archive[at + 3] == 0x02)
                return at;
        return std::size_t{0};
    }();
    ASSERT_GT(central, 0u);
    for (int i = 0; i < 4; ++i)
        archive[central + 42 + i] = 0;
    MemoryInputStream stream(archive);
    const ZipArchive shared = listZipArchive(stream);
    ASSERT_EQ(shared.entries().size(), 2u);
    EXPECT_EQ(failureOf([&] { requireSeparateEntries(shared); }), "zip: a and b share stored bytes");
}

}  // namespace
}  // namespace codecs::test
