#pragma once

#include "codecs/byte_stream.h"
#include "codecs/byte_writer.h"
#include "codecs/zip_entry.h"

#include <cstdint>
#include <memory>

namespace codecs {

// Decodes a read entry's content into the sink. The raw stream is back where it was afterwards,
// whether decoding succeeded or not. Encrypted entries with data are refused: no password can be
// given to this library.
void extractEntry(ZipEntryData& entry, OutputSink& sink);
// Raises "zip: unsupported compression method for <name>" for a method number none of the six.
void rejectUnknownMethod(const ZipEntryData& entry);
// An encrypted entry without data becomes a plain empty one; with data it raises PasswordException
// (or "zip: content of <name> is truncated" for AES data too short to hold its header and code).
void decryptEntryInPlace(ZipEntryData& entry);
void extractZstdOrXz(ZipEntryData& entry, OutputSink& sink);
// extractEntry inside the checked run "zip" with the entry's flags, capped at the uncompressed size,
// checking size and, with verify-CRC, the CRC-32.
void extractWithChecks(ZipEntryData& entry, OutputSink& sink);

// Deflate data above this size is inflated straight from the archive instead of being loaded.
constexpr std::int64_t kInMemoryInflateLimit = 524288000;

// A read entry's content (decompressed, or as stored when not asked), inside the checked run
// "zip" with the entry's verify-CRC and strict flags; empty when that run finds it invalid.
std::unique_ptr<MemoryInputStream> entryData(ZipEntryData& entry, bool decompress,
                                             std::int64_t inMemoryInflateLimit = kInMemoryInflateLimit);

// An entry's content, decoded once and kept in its cached bytes; nothing for an entry without
// content.
std::unique_ptr<MemoryInputStream> entryContent(ArchiveEntry& entry);

namespace detail {
// Puts a stream back at its position when the scope ends, on success and on failure.
class PositionGuard {
public:
    explicit PositionGuard(ByteInputStream& stream)
        : m_stream(stream)
        , m_position(stream.position())
    {
    }
    ~PositionGuard() { m_stream.seek(m_position); }
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;

private:
    ByteInputStream& m_stream;
    std::int64_t m_position;
};

[[noreturn]] void throwUnsupportedMethod(const std::string& name);
// A method-12 entry, capped at its uncompressed size; invalid data raises
// "Invalid bzip2 data for <name>".
void decodeBzip2Entry(ZipEntryData& entry, OutputSink& sink);
}  // namespace detail

}  // namespace codecs
