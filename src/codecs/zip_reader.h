#pragma once

#include "codecs/byte_stream.h"
#include "codecs/zip_entry.h"
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace codecs {

// The entries of a zip archive in directory order. A later entry of a name already present takes
// the earlier one's place.
class ZipArchive {
public:
    void add(ArchiveEntry entry);
    std::vector<ArchiveEntry>& entries() { return m_entries; }
    const std::vector<ArchiveEntry>& entries() const { return m_entries; }
    ArchiveEntry* find(const std::string& name);

private:
    std::vector<ArchiveEntry> m_entries;
    std::map<std::string, std::size_t> m_index;
};

// One central directory header.
struct CentralRecord {
    std::uint16_t versionMadeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc32 = 0;
    std::int64_t compressedSize = 0;
    std::int64_t uncompressedSize = 0;
    std::uint32_t diskNumberStart = 0;
    std::uint32_t externalAttributes = 0;
    std::int64_t localHeaderOffset = 0;
    SharedBytes rawName;
    std::string name;
    SharedBytes extra;
    std::shared_ptr<ZipEntryData> data;
};

// Where the directory lies, from the end records. The walk does not stop at totalEntries, and
// records are turned into entries one by one, so a damaged directory keeps what came before.
struct ZipDirectoryInfo {
    std::int64_t endRecordOffset = -1;
    std::int64_t totalEntries = 0;
    std::int64_t directorySize = 0;
    std::int64_t directoryOffset = 0;
};

// Where the end of central directory record starts, or -1. The stream's position is kept.
std::int64_t findEndRecord(ByteInputStream& stream);

// Lists an archive, as a rule a FileInputStream over the whole file that the caller keeps open
// while entries are used and closes afterwards. A damaged directory gives the entries read up to
// the damage; only password, size-limit and MAC failures raise. A strict listing raises
// CodecFormatException for damaged headers, truncated content and cut-off descriptors instead.
ZipArchive listZipArchive(ByteInputStream& stream, bool strict = false);

// The longest target a link may have, as the system's path limit: a longer one fails the listing
// with SizeLimitException instead of being inflated into memory.
constexpr std::int64_t kMaxLinkTargetBytes = 4096;

// Raises CodecFormatException "zip: <a> and <b> share stored bytes" when the local header and
// stored bytes of two listed entries overlap. Such an archive makes a small file extract to many
// times its size, each name writing the same body again.
void requireSeparateEntries(const ZipArchive& archive);

namespace detail {
// Bytes as code page 437 text in UTF-8.
std::string cp437Text(std::span<const std::uint8_t> bytes);
}  // namespace detail

}  // namespace codecs
