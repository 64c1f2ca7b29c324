#pragma once

#include "codecs/byte_writer.h"
#include "codecs/zip_entry.h"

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
