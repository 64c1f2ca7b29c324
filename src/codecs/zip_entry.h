#pragma once

#include "codecs/byte_stream.h"
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace codecs {

// The compression methods of zip entries; zipMethodNumber() gives their numbers.
enum class CompressionMethod { none, deflate, bzip2, lzma, xz, zstd };

std::uint16_t zipMethodNumber(CompressionMethod method);
// The method of a stored number, or nothing when it is none of the six.
std::optional<CompressionMethod> compressionMethodOf(std::uint16_t number);

enum class EncryptionMode { none, aes, zipCrypto };

// The AES extra field of an encrypted entry: vendor version 1 (AE-1) or 2 (AE-2, which carries
// no CRC-32), strength 1 to 3, and the method of the data under the encryption.
struct AesEntryInfo {
    int vendorVersion = 0;
    int strength = 0;
    std::uint16_t actualMethod = 0;
};

// An entry of an archive being read: its header fields and its bytes as stored.
struct ZipEntryData {
    std::uint16_t flags = 0;
    CompressionMethod method = CompressionMethod::none;
    // The stored method number when it is none of the six.
    std::optional<std::uint16_t> unknownMethod;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc32 = 0;
    // The CRC-32 of the central directory record.
    std::uint32_t centralCrc32 = 0;
    std::int64_t compressedSize = 0;
    std::int64_t uncompressedSize = 0;
    std::string name;
    SharedBytes localExtra;
    // Where the local header and the stored bytes start in the archive; -1 without a local header.
    std::int64_t localHeaderOffset = -1;
    std::int64_t dataOffset = -1;
    // Positioned at the start of the stored bytes; absent when the entry has no data.
    std::unique_ptr<ByteInputStream> rawData;
    EncryptionMode encryption = EncryptionMode::none;
    std::optional<AesEntryInfo> aes;
    bool verifyCrc = false;
    bool strict = false;
};

// Content that is a byte stream from its position to its end, as a rule a window over a file.
struct StreamContent {
    std::shared_ptr<ByteInputStream> stream;
};

// Content held in memory; nothing counts as empty.
struct BytesContent {
    std::optional<SharedBytes> bytes;
};

using EntryContent = std::variant<std::monostate, StreamContent, BytesContent, std::shared_ptr<ZipEntryData>>;

// One entry of an archive, to write or as read.
struct ArchiveEntry {
    std::string name;
    std::uint32_t mode = 0644;
    // Seconds since the epoch; modificationTimeOrDefault() fills it with the current time.
    std::optional<std::int64_t> modificationTime;
    std::optional<std::string> symlinkTarget;
    std::optional<std::uint32_t> crc32;
    std::optional<CompressionMethod> requestedMethod;
    EntryContent content;
    // Content already decoded once (by entryContent()).
    std::optional<BytesContent> cachedBytes;
    std::int64_t size = 0;
    bool isFile = true;

    std::int64_t modificationTimeOrDefault();
    ZipEntryData* zipData() const
    {
        const auto* data = std::get_if<std::shared_ptr<ZipEntryData>>(&content);
        return data ? data->get() : nullptr;
    }
};

// A file entry over the stream from its position to its end.
ArchiveEntry entryFromStream(std::string name, std::shared_ptr<ByteInputStream> stream);
bool entryIsSymlink(const ArchiveEntry& entry);
// True for a read entry with stored bytes whose method is not none.
bool entryHasCompressedData(const ArchiveEntry& entry);
// Drops the cached bytes and what the content holds (closing its file or raw stream).
void releaseEntryContent(ArchiveEntry& entry);
// The CRC-32 of the uncompressed content; a stream is put back at its start afterwards.
std::uint32_t entryContentCrc(ArchiveEntry& entry);

// The current time in whole seconds since the epoch.
std::int64_t defaultEntryTime();
// Years before 1980 become 1980-01-01 00:00:00 and years after 2107 become 2107-12-31 23:59:58.
std::tm clampDosDateTime(const std::tm& localTime);
// The MS-DOS date and time fields of a time in seconds since the epoch, taken as local time.
std::optional<std::uint16_t> dosDate(std::optional<std::int64_t> time);
std::optional<std::uint16_t> dosTime(std::optional<std::int64_t> time);
// Seconds since the epoch of MS-DOS date and time fields read as local time.
std::int64_t timeFromDos(std::uint16_t date, std::uint16_t time);

}  // namespace codecs
