#include "codecs/byte_stream_file.h"
#include "codecs/codec_exception.h"
#include "codecs/zip_extraction.h"
#include "codecs/zip_reader.h"
#include "codecs/zip_writer.h"
#include "peer_tool.h"
#include "zip_test_support.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <ctime>
#include <map>
#include <sstream>
#include <utime.h>

namespace codecs::test {
namespace {

namespace fs = std::filesystem;

// 2024-03-15 10:20:30 UTC: even seconds, far from any change of daylight-saving time.
constexpr std::time_t kFileTime = 1710498030;

// One line per entry as Python's zipfile sees it, after a first line with testzip()'s answer.
const char* const kPythonDump = R"(
import hashlib, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print("testzip\t%s" % z.testzip())
def name_of(i):
    # Names without the UTF-8 flag come as code page 437; zip writes UTF-8 there all the same.
    if i.flag_bits & 0x800:
        return i.filename
    try:
        return i.filename.encode("cp437").decode("utf-8")
    except UnicodeError:
        return i.filename
for i in z.infolist():
    data = z.read(i)
    print("\t".join(str(v) for v in [name_of(i), int(i.is_dir()), i.flag_bits, i.compress_type,
          i.external_attr >> 16, "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time, i.file_size,
          hashlib.sha256(data).hexdigest()]))
)";

struct PeerEntry {
    bool isDirectory = false;
    int flags = 0;
    int method = 0;
    std::uint32_t mode = 0;
    std::string dateTime;
    std::int64_t size = 0;
    std::string sha256;
};

struct PeerListing {
    std::string testzip;
    std::map<std::string, PeerEntry> entries;
    std::vector<std::string> order;
};

PeerListing pythonListing(const fs::path& archive)
{
    const ToolRun run = runTool({"python3", "-c", kPythonDump, archive.string()});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    PeerListing listing;
    std::istringstream lines(std::string(run.output.begin(), run.output.end()));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        std::string field;
        while (std::getline(columns, field, '\t'))
            fields.push_back(field);
        if (fields.size() == 2 && fields[0] == "testzip") {
            listing.testzip = fields[1];
            continue;
        }
        if (fields.size() != 8) {
            ADD_FAILURE() << "unexpected line: " << line;
            continue;
        }
        PeerEntry e{fields[1] == "1", std::stoi(fields[2]), std::stoi(fields[3]),
                    static_cast<std::uint32_t>(std::stoul(fields[4])), fields[5], std::stoll(fields[6]), fields[7]};
        listing.entries[fields[0]] = e;
        listing.order.push_back(fields[0]);
    }
    return listing;
}

std::string localDateTime(std::int64_t seconds)
{
    const std::time_t t = seconds;
    std::tm local{};
    localtime_r(&t, &local);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec / 2 * 2);
    return text;
}

void stamp(const fs::path& path)
{
    const struct timeval times[2] = {{kFileTime, 0}, {kFileTime, 0}};
    ::lutimes(path.c_str(), times);
}

std::uint32_t modeOf(const fs::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode;
}

// A tree with nested and empty folders, UTF-8 names and sizes around the 64 KiB piece, whose
// entries straddle the 1 MiB output buffer.
fs::path makeTree(const ScratchFolder& scratch)
{
    const fs::path root = scratch / "tree";
    fs::create_directories(root / "nested/deeper");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "日本語");
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"zero.bin", {}},
        {"nested/65535.bin", randomBytes(65535, 1)},
        {"nested/deeper/65536.txt", textBytes(65536, 2)},
        {"nested/65537.bin", randomBytes(65537, 3)},
        {"café.txt", textBytes(1000, 4)},
        {"日本語/文書.txt", textBytes(3000, 5)},
        {"big1.bin", randomBytes(900000, 6)},
        {"big2.bin", randomBytes(700000, 7)},
        {"log.jsonl", textBytes(2500000, 8)},
    };
    for (const auto& [name, bytes] : files) {
        writeFile(root / name, bytes);
        ::chmod((root / name).c_str(), name == "café.txt" ? 0600 : 0644);
    }
    for (const auto& entry : fs::recursive_directory_iterator(root))
        stamp(entry.path());
    stamp(root);
    return root;
}

class ZipWriterPeers : public ::testing::TestWithParam<const char*> {};

TEST_P(ZipWriterPeers, FolderArchivePassesUnzipAndPythonWithTheWrittenFields)
{
    TimeZoneScope zone(GetParam());
    ScratchFolder scratch;
    const fs::path root = makeTree(scratch);
    const fs::path archive = scratch / "tree.zip";
    {
        ZipFileWriter writer(archive);
        writer.addDirectory(root);
        writer.close();
    }
    const ToolRun test = runTool({"unzip", "-t", archive.string()});
    EXPECT_EQ(test.exitCode, 0) << std::string(test.output.begin(), test.output.end()) << test.errors;
    EXPECT_EQ(test.errors, "");

    const PeerListing listing = pythonListing(archive);
    EXPECT_EQ(listing.testzip, "None");
    std::size_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        ++count;
        const std::string name = item.path().lexically_relative(root).generic_string() + (item.is_directory() ? "/" : "");
        SCOPED_TRACE(name);
        const auto found = listing.entries.find(name);
        ASSERT_NE(found, listing.entries.end());
        const PeerEntry& e = found->second;
        EXPECT_EQ(e.isDirectory, item.is_directory());
        EXPECT_EQ(e.flags, item.is_directory() ? 0x0800 : 0x0808);
        EXPECT_EQ(e.method, item.is_directory() ? 0 : 8);
        EXPECT_EQ(e.mode, modeOf(item.path()));
        EXPECT_EQ(e.dateTime, localDateTime(kFileTime));
        if (!item.is_directory()) {
            const Bytes source = readFile(item.path());
            EXPECT_EQ(e.size, static_cast<std::int64_t>(source.size()));
            EXPECT_EQ(e.sha256, sha256Hex(source));
        }
    }
    EXPECT_EQ(listing.entries.size(), count);
}

INSTANTIATE_TEST_SUITE_P(TimeZones, ZipWriterPeers, ::testing::Values("UTC0", "XST-8"));

TEST(ZipWriterPeer, EmptyArchiveIsTheEndRecordAlone)
{
    ScratchFolder scratch;
    fs::create_directories(scratch / "empty");
    const fs::path archive = scratch / "empty.zip";
    ZipFileWriter writer(archive);
    writer.addDirectory(scratch / "empty");
    writer.close();
    EXPECT_EQ(fs::file_size(archive), 22u);
    const ToolRun test = runTool({"unzip", "-t", archive.string()});
    EXPECT_EQ(test.exitCode, 1);
    EXPECT_NE(std::string(test.output.begin(), test.output.end()).find("zipfile is empty"), std::string::npos);
    const PeerListing listing = pythonListing(archive);
    EXPECT_EQ(listing.testzip, "None");
    EXPECT_TRUE(listing.entries.empty());
}

ArchiveEntry memoryEntry(const std::string& name, const Bytes& bytes)
{
    ArchiveEntry entry = entryFromStream(name, std::make_shared<MemoryInputStream>(bytes));
    entry.modificationTime = kFileTime;
    return entry;
}

TEST(ZipWriterPeer, StreamedEntriesWithAZip64AheadDescriptorPassThePeers)
{
    ScratchFolder scratch;
    const fs::path archive = scratch / "streamed.zip";
    const Bytes small = textBytes(5000, 9);
    const Bytes other = randomBytes(70000, 10);
    {
        ZipFileWriter writer(archive);
        ArchiveEntry first = memoryEntry("first.txt", small);
        writer.addEntry(first);
        // A declared size past 4 GiB makes the writer take the zip64 form ahead.
        ArchiveEntry big = memoryEntry("declared-huge.bin", other);
        big.size = 5'000'000'000;
        writer.addEntry(big);
        writer.close();
    }
    const Bytes bytes = readFile(archive);
    // The second local header follows the first entry's 16-byte descriptor.
    const std::size_t second = [&] {
        for (std::size_t at = 4; at + 4 < bytes.size(); ++at)
            if (bytes[at] == 0x50 && bytes[at + 1] == 0x4B && bytes[at + 2] == 3 && bytes[at + 3] == 4)
                return at;
        return std::size_t(0);
    }();
    ASSERT_GT(second, 0u);
    EXPECT_EQ(bytes[second + 4], 45);
    EXPECT_EQ(RecordBytes().u32(0xFFFFFFFF).u32(0xFFFFFFFF).bytes(), Bytes(bytes.begin() + second + 18, bytes.begin() + second + 26));
    EXPECT_EQ(bytes[second + 28], 20);  // extra length: the zip64 field
    const Bytes zeros(16, 0);
    const std::size_t field = second + 30 + std::string("declared-huge.bin").size();
    EXPECT_EQ(Bytes(bytes.begin() + field, bytes.begin() + field + 4), RecordBytes().u16(1).u16(16).bytes());
    EXPECT_EQ(Bytes(bytes.begin() + field + 4, bytes.begin() + field + 20), zeros);

    const ToolRun test = runTool({"unzip", "-t", archive.string()});
    EXPECT_EQ(test.exitCode, 0) << std::string(test.output.begin(), test.output.end()) << test.errors;
    const PeerListing listing = pythonListing(archive);
    EXPECT_EQ(listing.testzip, "None");
    EXPECT_EQ(listing.entries.at("declared-huge.bin").sha256, sha256Hex(other));
    EXPECT_EQ(listing.entries.at("declared-huge.bin").size, 70000);
    EXPECT_EQ(listing.entries.at("first.txt").sha256, sha256Hex(small));
}

class ZipWriterEntryCounts : public ::testing::TestWithParam<int> {};

TEST_P(ZipWriterEntryCounts, ManyEntriesPassThePeersWithZip64RecordsPast65535)
{
    const int count = GetParam();
    ScratchFolder scratch;
    const fs::path archive = scratch / "many.zip";
    {
        ZipFileWriter writer(archive);
        for (int i = 0; i < count; ++i) {
            ArchiveEntry entry;
            entry.name = "e" + std::to_string(i);
            entry.content = BytesContent{SharedBytes::copyOf(asBytes("x"))};
            entry.size = 1;
            entry.requestedMethod = CompressionMethod::none;
            entry.modificationTime = kFileTime;
            writer.addEntry(entry);
        }
        writer.close();
    }
    const Bytes bytes = readFile(archive);
    const bool zip64 = count > 65535;
    const std::size_t end = bytes.size() - 22;
    EXPECT_EQ(bytes[end + 10] | bytes[end + 11] << 8, zip64 ? 0xFFFF : count);
    EXPECT_EQ(bytes[end - 20] == 0x50 && bytes[end - 19] == 0x4B && bytes[end - 18] == 6 && bytes[end - 17] == 7, zip64);

    const ToolRun test = runTool({"unzip", "-tqq", archive.string()});
    EXPECT_EQ(test.exitCode, 0) << test.errors;
    const ToolRun python = runTool({"python3", "-c",
                                    "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.testzip(), len(z.infolist()))",
                                    archive.string()});
    EXPECT_EQ(std::string(python.output.begin(), python.output.end()), "None " + std::to_string(count) + "\n") << python.errors;

    auto stream = openFileForReading(archive);
    EXPECT_EQ(listZipArchive(*stream).entries().size(), static_cast<std::size_t>(count));
    stream->close();
}

INSTANTIATE_TEST_SUITE_P(Counts, ZipWriterEntryCounts, ::testing::Values(65535, 65536, 70000));

// --- archives made by the peers, read back here ---

struct SourceTree {
    fs::path root;
    std::map<std::string, Bytes> files;
};

SourceTree makeSources(const ScratchFolder& scratch)
{
    SourceTree tree{scratch / "src", {}};
    fs::create_directories(tree.root / "dir/sub");
    tree.files = {
        {"a.txt", textBytes(20000, 11)},
        {"dir/b.bin", randomBytes(100000, 12)},
        {"dir/sub/empty.txt", {}},
        {"été.txt", textBytes(500, 13)},
        {"数据.txt", textBytes(700, 14)},
    };
    for (const auto& [name, bytes] : tree.files)
        writeFile(tree.root / name, bytes);
    for (const auto& entry : fs::recursive_directory_iterator(tree.root))
        stamp(entry.path());
    return tree;
}

ToolRun shell(const std::string& command)
{
    return runTool({"sh", "-c", command});
}

// Compares our listing with Python's: names, kinds, sizes, modes, times and content.
void expectSameAsPython(const fs::path& archive, bool timesFromDos)
{
    const PeerListing peer = pythonListing(archive);
    auto stream = openFileForReading(archive);
    ZipArchive ours = listZipArchive(*stream);
    ASSERT_EQ(ours.entries().size(), peer.entries.size());
    for (ArchiveEntry& entry : ours.entries()) {
        SCOPED_TRACE(entry.name);
        const auto found = peer.entries.find(entry.name);
        ASSERT_NE(found, peer.entries.end());
        const PeerEntry& e = found->second;
        EXPECT_EQ(!entry.isFile, e.isDirectory);
        if (e.mode != 0) {
            EXPECT_EQ(entry.mode, e.mode);
        }
        if (timesFromDos) {
            EXPECT_EQ(localDateTime(*entry.modificationTime), e.dateTime);
        } else if (!entryIsSymlink(entry)) {
            EXPECT_EQ(*entry.modificationTime, kFileTime);
        }
        if (entry.isFile) {
            EXPECT_EQ(entry.size, e.size);
            if (entryIsSymlink(entry)) {
                EXPECT_EQ(sha256Hex(asBytes(*entry.symlinkTarget)), e.sha256);
            } else {
                auto content = entryContent(entry);
                ASSERT_TRUE(content);
                EXPECT_EQ(sha256Hex(content->toBytes()), e.sha256);
            }
        }
    }
    stream->close();
}

TEST(ZipReaderPeer, ArchivesOfTheZipToolReadBackExactly)
{
    TimeZoneScope zone("XST-8");
    ScratchFolder scratch;
    const SourceTree tree = makeSources(scratch);
    const std::string src = tree.root.string();
    const std::string out = scratch.path().string();
    const struct {
        const char* name;
        std::string command;
        bool timesFromDos;
    } cases[] = {
        {"stored", "cd " + src + " && zip -q -r -0 " + out + "/stored.zip .", false},
        {"deflated", "cd " + src + " && zip -q -r " + out + "/deflated.zip .", false},
        {"comments", "cd " + src + " && zip -q -r " + out + "/comments.zip . && printf 'archive comment\\n' | zip -q -z "
                         + out + "/comments.zip",
         false},
        {"prepended", "cd " + src + " && zip -q -r " + out + "/plain.zip . && head -c 1000 /dev/urandom > " + out
                          + "/junk && cat " + out + "/junk " + out + "/plain.zip > " + out + "/prepended.zip",
         false},
        {"prepended-adjusted", "cp " + out + "/prepended.zip " + out + "/prepended-adjusted.zip && zip -q -A " + out
                                   + "/prepended-adjusted.zip",
         false},
        {"zip64", "cd " + src + " && zip -q -r -fz " + out + "/zip64.zip .", false},
        {"links", "cd " + src + " && ln -sf a.txt link && ln -sf dir dirlink && zip -q -r -y " + out + "/links.zip . && rm link dirlink",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun made = shell(c.command);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        expectSameAsPython(scratch / (std::string(c.name) + ".zip"), c.timesFromDos);
    }

    // Links are listed with their targets.
    auto stream = openFileForReading(scratch / "links.zip");
    ZipArchive links = listZipArchive(*stream);
    ASSERT_TRUE(links.find("link"));
    EXPECT_EQ(links.find("link")->symlinkTarget.value_or(""), "a.txt");
    EXPECT_EQ(links.find("link")->mode & 0xF000, 0xA000u);
    ASSERT_TRUE(links.find("dirlink"));
    EXPECT_EQ(links.find("dirlink")->symlinkTarget.value_or(""), "dir");
    stream->close();

    // Prepended data raises every local header offset by its length.
    auto prepended = openFileForReading(scratch / "prepended.zip");
    ZipArchive moved = listZipArchive(*prepended);
    EXPECT_EQ(moved.entries().size(), tree.files.size() + 2);
    prepended->close();
}

TEST(ZipReaderPeer, ZipStreamedThroughAPipeReadsBack)
{
    ScratchFolder scratch;
    const Bytes data = textBytes(300000, 15);
    writeFile(scratch / "data.txt", data);
    const ToolRun made = shell("cat " + (scratch / "data.txt").string() + " | zip -q - - | cat > " + (scratch / "piped.zip").string());
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    auto stream = openFileForReading(scratch / "piped.zip");
    ZipArchive archive = listZipArchive(*stream);
    ASSERT_EQ(archive.entries().size(), 1u);
    ArchiveEntry& entry = archive.entries()[0];
    EXPECT_EQ(entry.name, "-");
    EXPECT_TRUE(entry.zipData()->flags & 0x0008);
    EXPECT_EQ(entry.size, 300000);
    EXPECT_EQ(entryContent(entry)->toBytes().toVector(), data);
    stream->close();
}

TEST(ZipReaderPeer, ArchivesOfPythonReadBackExactly)
{
    TimeZoneScope zone("UTC0");
    ScratchFolder scratch;
    const SourceTree tree = makeSources(scratch);
    const std::string script = R"(
import os, sys, zipfile
src, out, kind = sys.argv[1], sys.argv[2], sys.argv[3]
method = zipfile.ZIP_STORED if kind == "stored" else zipfile.ZIP_DEFLATED
target = sys.stdout.buffer if kind == "unseekable" else out
with zipfile.ZipFile(target, "w", method) as z:
    if kind == "comment":
        z.comment = b"made by python"
    for folder, dirs, files in os.walk(src):
        for name in sorted(dirs) + sorted(files):
            path = os.path.join(folder, name)
            arc = os.path.relpath(path, src)
            if os.path.isdir(path):
                z.write(path, arc)
            elif kind == "zip64":
                with open(path, "rb") as f, z.open(zipfile.ZipInfo.from_file(path, arc), "w", force_zip64=True) as w:
                    w.write(f.read())
            else:
                z.write(path, arc)
    if kind == "many":
        for i in range(66000):
            z.writestr("many/%d" % i, b"")
)";
    for (const char* kind : {"stored", "deflated", "comment", "zip64", "unseekable", "many"}) {
        SCOPED_TRACE(kind);
        const fs::path archive = scratch / (std::string(kind) + ".zip");
        ToolRun made = std::string(kind) == "unseekable"
            ? shell("python3 -c '" + script + "' " + tree.root.string() + " - unseekable | cat > " + archive.string())
            : runTool({"python3", "-c", script, tree.root.string(), archive.string(), kind});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        if (std::string(kind) == "many") {
            auto stream = openFileForReading(archive);
            EXPECT_EQ(listZipArchive(*stream).entries().size(), tree.files.size() + 2 + 66000);
            stream->close();
            continue;
        }
        expectSameAsPython(archive, true);
    }
}

TEST(ZipReaderPeer, PasswordEntriesOfTheZipToolAreRefused)
{
    ScratchFolder scratch;
    writeFile(scratch / "secret.txt", textBytes(4000, 16));
    writeFile(scratch / "empty.txt", {});
    const ToolRun made = shell("cd " + scratch.path().string() + " && zip -q -P hunter2 locked.zip secret.txt empty.txt");
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    auto stream = openFileForReading(scratch / "locked.zip");
    ZipArchive archive = listZipArchive(*stream);
    ArchiveEntry* secret = archive.find("secret.txt");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->zipData()->encryption, EncryptionMode::zipCrypto);
    const std::int64_t before = secret->zipData()->rawData->position();
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            entryContent(*secret);
            ADD_FAILURE() << "no failure";
        } catch (const PasswordException& e) {
            EXPECT_STREQ(e.what(), "zip: wrong or missing password for secret.txt");
        }
        EXPECT_EQ(secret->zipData()->rawData->position(), before);
    }
    stream->close();
}

}  // namespace
}  // namespace codecs::test

namespace codecs::test {
namespace {

TEST(ZipWriterPeer, RawCopyOfAZipArchivePassesUnzipWithTheSameEntries)
{
    ScratchFolder scratch;
    const SourceTree tree = makeSources(scratch);
    const ToolRun made = shell("cd " + tree.root.string() + " && zip -q -r " + (scratch / "source.zip").string() + " .");
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    auto stream = openFileForReading(scratch / "source.zip");
    ZipArchive source = listZipArchive(*stream);
    {
        ZipFileWriter writer(scratch / "copy.zip");
        for (ArchiveEntry& entry : source.entries())
            writer.addEntry(entry);
        writer.close();
    }
    stream->close();
    const ToolRun test = runTool({"unzip", "-t", (scratch / "copy.zip").string()});
    EXPECT_EQ(test.exitCode, 0) << std::string(test.output.begin(), test.output.end());
    const PeerListing original = pythonListing(scratch / "source.zip");
    const PeerListing copy = pythonListing(scratch / "copy.zip");
    EXPECT_EQ(copy.testzip, "None");
    EXPECT_EQ(copy.order, original.order);
    for (const auto& [name, entry] : original.entries) {
        SCOPED_TRACE(name);
        EXPECT_EQ(copy.entries.at(name).sha256, entry.sha256);
        EXPECT_EQ(copy.entries.at(name).method, entry.method);
        EXPECT_EQ(copy.entries.at(name).size, entry.size);
    }
}

const std::string kTool = std::string(VQ_TOOLS_DIR) + "/vqcodec";

TEST(VqcodecZip, PacksAndUnpacksAFolder)
{
    ScratchFolder scratch;
    const SourceTree tree = makeSources(scratch);
    fs::create_symlink("a.txt", tree.root / "link");
    const fs::path archive = scratch / "packed.zip";
    const ToolRun pack = runTool({kTool, "zip", tree.root.string(), archive.string()});
    ASSERT_EQ(pack.exitCode, 0) << pack.errors;
    const ToolRun test = runTool({"unzip", "-t", archive.string()});
    EXPECT_EQ(test.exitCode, 0);
    const ToolRun unpack = runTool({kTool, "unzip", archive.string(), (scratch / "out").string()});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.errors;
    for (const auto& [name, bytes] : tree.files)
        EXPECT_EQ(readFile(scratch / "out" / name), bytes) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "out/link")));  // links are not packed
}

TEST(VqcodecZip, RefusesEntriesThatLeaveTheFolder)
{
    ScratchFolder scratch;
    for (const char* name : {"../escaped.txt", "/tmp/absolute.txt", "a/../../escaped.txt"}) {
        SCOPED_TRACE(name);
        writeFile(scratch / "evil.zip", handArchive({handEntry(name, Bytes{'x'})}));
        const ToolRun run = runTool({kTool, "unzip", (scratch / "evil.zip").string(), (scratch / "out").string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.errors.find("leaves the folder"), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(scratch / "escaped.txt"));
    }
}

}  // namespace
}  // namespace codecs::test
