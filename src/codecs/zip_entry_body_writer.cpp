#include "codecs/zip_entry_body_writer.h"

#include "codecs/checksums.h"
#include "codecs/deflate.h"
#include "codecs/entry_compressor.h"
#include "codecs/zip_extraction.h"

namespace codecs {

EntryBodyWriter::EntryBodyWriter(std::shared_ptr<ByteInputStream> input, OutputSink& output, EntryHeaderRecord& header,
                                 std::function<void()> completion, RawDeflater* deflater)
    : m_input(std::move(input))
    , m_output(output)
    , m_header(header)
    , m_completion(std::move(completion))
    , m_outputAtStart(output.length())
    , m_inputAtStart(m_input ? m_input->position() : 0)
    , m_deflater(deflater)
{
}

EntryBodyWriter::~EntryBodyWriter() = default;

std::span<const std::uint8_t> EntryBodyWriter::nextPiece()
{
    const std::int64_t left = m_input->remaining();
    if (left <= 0)
        return {};
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(left, kPieceSize));
    if (auto* memory = dynamic_cast<MemoryInputStream*>(m_input.get())) {
        m_pieceView = memory->view(size);
        memory->skip(static_cast<std::int64_t>(m_pieceView.size()));
        return m_pieceView;
    }
    if (!m_pieceBuffer)
        m_pieceBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
    const std::size_t got = m_input->read(std::span(m_pieceBuffer.get(), size));
    return {m_pieceBuffer.get(), got};
}

void EntryBodyWriter::storeStep(std::span<const std::uint8_t> piece)
{
    m_header.crc32 = updateCrc32(piece, m_header.crc32);
    m_uncompressedCount += piece.size();
    m_output.writeBytes(piece);
}

void EntryBodyWriter::deflateStep(std::span<const std::uint8_t> piece)
{
    m_header.crc32 = updateCrc32(piece, m_header.crc32);
    m_uncompressedCount += piece.size();
    m_deflater->write(piece);
}

void EntryBodyWriter::openEntryDeflater()
{
    if (!m_deflater || m_deflater->level() != m_header.level) {
        m_ownDeflater = std::make_unique<RawDeflater>(m_header.level);
        m_deflater = m_ownDeflater.get();
    }
    m_deflater->reset(m_output);
}

void EntryBodyWriter::writeDataDescriptor()
{
    m_output.writeUint32LE(0x08074B50);
    m_output.writeUint32LE(m_header.crc32);
    if (m_header.zip64Ahead) {
        m_output.writeUint64LE(m_header.compressedSize);
        m_output.writeUint64LE(m_header.uncompressedSize);
    } else {
        m_output.writeUint32LE(static_cast<std::uint32_t>(m_header.compressedSize));
        m_output.writeUint32LE(static_cast<std::uint32_t>(m_header.uncompressedSize));
    }
}

void EntryBodyWriter::finishEntryBody()
{
    if (m_finished)
        return;
    if (m_header.streamed) {
        switch (m_header.method) {
        case CompressionMethod::none:
            for (auto piece = nextPiece(); !piece.empty(); piece = nextPiece())
                storeStep(piece);
            break;
        case CompressionMethod::deflate:
            openEntryDeflater();
            for (auto piece = nextPiece(); !piece.empty(); piece = nextPiece())
                deflateStep(piece);
            m_deflater->finish();
            break;
        case CompressionMethod::bzip2:
        case CompressionMethod::xz:
        case CompressionMethod::zstd: {
            ChecksumInputStream counted(*m_input);
            if (m_header.method == CompressionMethod::bzip2)
                bzip2OneShot(counted, m_output);
            else if (m_header.method == CompressionMethod::xz)
                xzStoredOneShot(counted, m_output);
            else
                zstdOneShot(counted, m_output, m_header.level);
            m_header.crc32 = counted.crc32();
            m_uncompressedCount = counted.byteCount();
            break;
        }
        default:
            detail::throwUnsupportedMethod(m_header.name);
        }
        m_pieceView = {};
        m_finished = true;
        m_input->seek(0);
        m_header.compressedSize = m_output.length() - m_outputAtStart;
        m_header.uncompressedSize = m_uncompressedCount;
        writeDataDescriptor();
    } else {
        m_input->copyTo(m_output);
        m_finished = true;
        m_input->seek(m_inputAtStart);
    }
    if (m_completion)
        m_completion();
}

}  // namespace codecs
