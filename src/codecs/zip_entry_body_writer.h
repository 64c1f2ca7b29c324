#pragma once

#include "codecs/byte_stream.h"
#include "codecs/zip_entry.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace codecs {

class RawDeflater;

// What the zip writer knows of one entry; written to its local header and again to the central
// directory.
struct EntryHeaderRecord {
    std::string name;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::int64_t modificationTime = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    // Bytes copied as they are.
    std::shared_ptr<ByteInputStream> preparedData;
    // Content compressed while it is written: a streamed entry.
    std::shared_ptr<ByteInputStream> compressionSource;
    int level = 6;
    bool streamed = false;
    bool zip64Ahead = false;
    CompressionMethod method = CompressionMethod::deflate;
    std::optional<std::uint16_t> explicitMethodNumber;
    bool lzmaEndMarker = false;
    std::uint16_t extraFlagBits = 0;
    std::string comment;
    std::uint64_t localHeaderOffset = 0;
    std::uint16_t writtenFlags = 0;
    std::uint32_t mode = 0;
    bool isFile = true;
    bool madeOnUnix = false;

    std::uint16_t methodNumber() const { return explicitMethodNumber.value_or(zipMethodNumber(method)); }
};

// Writes the body of one entry after its local header: a streamed entry's content, compressed on
// the way, and its data descriptor; or a prepared body, copied.
class EntryBodyWriter {
public:
    static constexpr std::size_t kPieceSize = 65536;

    // `deflater`, when given, is reused for a deflated body instead of making one.
    EntryBodyWriter(std::shared_ptr<ByteInputStream> input, OutputSink& output, EntryHeaderRecord& header,
                    std::function<void()> completion, RawDeflater* deflater = nullptr);
    ~EntryBodyWriter();
    EntryBodyWriter(const EntryBodyWriter&) = delete;
    EntryBodyWriter& operator=(const EntryBodyWriter&) = delete;

    // Writes the rest of the body (and the descriptor), then runs the completion. A failure leaves
    // the body unfinished and skips the completion; a finished body does nothing.
    void finishEntryBody();
    bool isFinished() const { return m_finished; }

private:
    // The next piece of content, empty when none is left.
    std::span<const std::uint8_t> nextPiece();
    void storeStep(std::span<const std::uint8_t> piece);
    void deflateStep(std::span<const std::uint8_t> piece);
    void openEntryDeflater();
    void writeDataDescriptor();

    std::shared_ptr<ByteInputStream> m_input;
    OutputSink& m_output;
    EntryHeaderRecord& m_header;
    std::function<void()> m_completion;
    std::uint64_t m_outputAtStart;
    std::int64_t m_inputAtStart;
    std::uint64_t m_uncompressedCount = 0;
    bool m_finished = false;
    std::unique_ptr<std::uint8_t[]> m_pieceBuffer;
    SharedBytes m_pieceView;
    RawDeflater* m_deflater;
    std::unique_ptr<RawDeflater> m_ownDeflater;
};

}  // namespace codecs
