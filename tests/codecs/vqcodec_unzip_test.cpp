// Hostile archives given to `vqcodec unzip` under a 512 MiB address-space limit: every entry
// streams to its file, and what would take memory or disk out of proportion is refused.

#include "peer_tool.h"
#include "support/address_space_limit.h"
#include "test_bytes.h"
#include "zip_test_support.h"
#include <gtest/gtest.h>
#include <zlib.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace codecs::test {
namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(VQ_TOOLS_DIR) + "/vqcodec";
constexpr std::uint32_t kMiB = 1 << 20;

// A body of `count` zero bytes as raw deflate, and its CRC-32.
struct Body {
    Bytes stored;
    std::uint32_t crc = 0;
};

Body deflatedZeros(std::uint64_t count)
{
    Body body;
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::uint8_t> zeros(kMiB);
    std::vector<std::uint8_t> out(256 * 1024);
    body.crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    std::uint64_t left = count;
    do {
        const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        left -= n;
        body.crc = static_cast<std::uint32_t>(::crc32(body.crc, zeros.data(), n));
        z.next_in = zeros.data();
        z.avail_in = n;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            body.stored.insert(body.stored.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (left > 0);
    deflateEnd(&z);
    return body;
}

// One central record; it points at the local header of `sharesWith` instead of one of its own
// when given.
struct Entry {
    std::string name;
    const Body* body = nullptr;
    std::uint16_t method = 8;
    std::uint64_t declaredSize = 0;
    std::uint16_t versionMadeBy = 20;
    std::uint32_t externalAttributes = 0;
    std::optional<std::size_t> sharesWith;
};

Entry fileEntry(std::string name, const Body& body, std::uint64_t declaredSize)
{
    Entry entry;
    entry.name = std::move(name);
    entry.body = &body;
    entry.declaredSize = declaredSize;
    return entry;
}

// A Unix symbolic link (mode 0120777) whose target is the body.
Entry linkEntry(std::string name, const Body& body, std::uint64_t declaredSize)
{
    Entry entry = fileEntry(std::move(name), body, declaredSize);
    entry.versionMadeBy = 0x031E;
    entry.externalAttributes = 0xA1FF0000;
    return entry;
}

Entry sharingEntry(std::string name, const Entry& first, std::size_t firstIndex)
{
    Entry entry = first;
    entry.name = std::move(name);
    entry.sharesWith = firstIndex;
    return entry;
}

Bytes archiveOf(const std::vector<Entry>& entries)
{
    RecordBytes file;
    std::vector<std::uint32_t> offsets;
    for (const Entry& e : entries) {
        if (e.sharesWith) {
            offsets.push_back(offsets.at(*e.sharesWith));
            continue;
        }
        offsets.push_back(static_cast<std::uint32_t>(file.size()));
        const bool zip64 = e.declaredSize >= 0xFFFFFFFFu;
        file.u32(0x04034B50).u16(zip64 ? 45 : 20).u16(0).u16(e.method).u16(0).u16(0x5A21).u32(e.body->crc);
        file.u32(static_cast<std::uint32_t>(e.body->stored.size()));
        file.u32(zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.declaredSize));
        file.u16(static_cast<std::uint32_t>(e.name.size())).u16(0).text(e.name).raw(e.body->stored);
    }
    const auto directoryStart = static_cast<std::uint32_t>(file.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const Body& body = *e.body;
        const bool zip64 = e.declaredSize >= 0xFFFFFFFFu;
        RecordBytes extra;
        if (zip64)
            extra.u16(0x0001).u16(8).u64(e.declaredSize);
        file.u32(0x02014B50).u16(e.versionMadeBy).u16(zip64 ? 45 : 20).u16(0).u16(e.method).u16(0).u16(0x5A21);
        file.u32(body.crc).u32(static_cast<std::uint32_t>(body.stored.size()));
        file.u32(zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.declaredSize));
        file.u16(static_cast<std::uint32_t>(e.name.size())).u16(static_cast<std::uint32_t>(extra.size())).u16(0);
        file.u16(0).u16(0).u32(e.externalAttributes).u32(offsets[i]).text(e.name).raw(extra.bytes());
    }
    const auto directorySize = static_cast<std::uint32_t>(file.size()) - directoryStart;
    const auto count = static_cast<std::uint32_t>(entries.size());
    file.u32(0x06054B50).u16(0).u16(0).u16(count).u16(count).u32(directorySize).u32(directoryStart).u16(0);
    return file.bytes();
}

// Runs the tool as `ulimit -v` would leave it: an allocation past the limit fails.
ToolRun unzipWithin512MiB(const fs::path& archive, const fs::path& folder)
{
    return runTool({"sh", "-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", kTool, "unzip", archive.string(),
                    folder.string()});
}

TEST(VqcodecUnzip, HostileArchivesStreamOrAreRefusedWithinTheMemoryLimit)
{
    ASSERT_TRUE(haveTool(kTool));
    if (!testsupport::kAddressSpaceLimitWorks)
        GTEST_SKIP() << "the sanitizer's shadow memory takes the address space";
    const Body zeros128 = deflatedZeros(128 * kMiB);
    const Body zeros256 = deflatedZeros(256 * kMiB);
    const Body zeros100 = deflatedZeros(100 * kMiB);
    const Body zeros50 = deflatedZeros(50 * kMiB);
    const Body small = deflatedZeros(1024);

    std::vector<Entry> large;
    for (int i = 0; i < 5; ++i)
        large.push_back(fileEntry("large/" + std::to_string(i) + ".bin", zeros128, 128 * kMiB));
    std::vector<Entry> shared{fileEntry("body.bin", zeros50, 50 * kMiB)};
    for (std::size_t i = 1; i < 20; ++i)
        shared.push_back(sharingEntry("copy" + std::to_string(i) + ".bin", shared.front(), 0));

    const struct {
        const char* why;
        std::vector<Entry> entries;
        const char* refusal;  // nullptr: every entry extracts
    } cases[] = {
        {"five entries of 128 MiB each, 640 KiB stored", large, nullptr},
        {"twenty names over one 50 MiB body", shared, "share stored bytes"},
        {"a link whose target inflates to 256 MiB",
         {linkEntry("link", zeros256, 256 * kMiB)},
         "link target of link is longer than 4096 bytes"},
        {"10 bytes declared, 100 MiB inflated", {fileEntry("liar.bin", zeros100, 10)}, "larger than the 10 bytes allowed"},
        {"64 MiB declared, 1 KiB inflated", {fileEntry("short.bin", small, 64 * kMiB)}, "uncompressed size of short.bin"},
        {"a size that reads as negative", {fileEntry("negative.bin", small, ~std::uint64_t{0})}, "negative size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchFolder scratch;
        writeFile(scratch / "hostile.zip", archiveOf(c.entries));
        const ToolRun run = unzipWithin512MiB(scratch / "hostile.zip", scratch / "out");
        if (!c.refusal) {
            EXPECT_EQ(run.exitCode, 0) << run.errors;
            for (const Entry& e : c.entries)
                EXPECT_EQ(fs::file_size(scratch / "out" / e.name), e.declaredSize) << e.name;
            continue;
        }
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.errors.find(c.refusal), std::string::npos) << run.errors;
        // Nothing of a refused entry is left behind.
        for (const Entry& e : c.entries)
            EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "out" / e.name))) << e.name;
    }
}

}  // namespace
}  // namespace codecs::test
