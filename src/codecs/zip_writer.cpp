#include "codecs/zip_writer.h"

#include "codecs/byte_stream_file.h"
#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "codecs/deflate.h"
#include "codecs/zip_extraction.h"
#include "platform/random_access_file.h"
#include <algorithm>

namespace codecs {

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::int64_t kBodyWriterThreshold = 1048576;
constexpr int kDeflateLevel = 6;

std::shared_ptr<ByteInputStream> emptyStream()
{
    return std::make_shared<MemoryInputStream>(SharedBytes());
}

// The stored bytes of a read entry from their current position on, without moving its stream.
std::shared_ptr<ByteInputStream> rawWindow(ZipEntryData& data)
{
    if (!data.rawData)
        return emptyStream();
    return std::shared_ptr<ByteInputStream>(data.rawData->subStream(data.rawData->position(), -1));
}

// A copy of an encrypted entry would carry data that no longer says it is encrypted; reading its
// content fails the way decryption does instead.
void refuseEncrypted(ZipEntryData& data)
{
    if (data.encryption != EncryptionMode::none && data.rawData)
        decryptEntryInPlace(data);
}

std::shared_ptr<ByteInputStream> decodedContent(ZipEntryData& data)
{
    MemoryOutputBuffer content;
    extractWithChecks(data, content);
    return std::make_shared<MemoryInputStream>(content.bytes());
}

// The uncompressed content of an entry as a stream.
std::shared_ptr<ByteInputStream> contentStream(ArchiveEntry& entry)
{
    if (auto* stream = std::get_if<StreamContent>(&entry.content))
        return stream->stream ? stream->stream : emptyStream();
    if (auto* bytes = std::get_if<BytesContent>(&entry.content))
        return std::make_shared<MemoryInputStream>(bytes->bytes.value_or(SharedBytes()));
    if (ZipEntryData* data = entry.zipData()) {
        if (!data->rawData)
            return emptyStream();
        rejectUnknownMethod(*data);
        refuseEncrypted(*data);
        if (data->method == CompressionMethod::none)
            return rawWindow(*data);
        return decodedContent(*data);
    }
    return emptyStream();
}

bool hasNonAscii(const std::string& name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
}

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string detail::utf8FileName(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The longest valid sequence starting here, if any.
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n)
            if (isValidUtf8({data + i, n})) {
                length = n;
                break;
            }
        if (length == 0) {
            appendUtf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out;
}

ZipArchiveWriter::ZipArchiveWriter(OutputSink& output)
    : m_output(output)
{
}

ZipArchiveWriter::~ZipArchiveWriter() = default;

std::unique_ptr<EntryBodyWriter> ZipArchiveWriter::addEntry(ArchiveEntry& entry)
{
    std::string name = entry.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!entry.isFile && (name.empty() || name.back() != '/'))
        name += '/';
    if (name.size() > 65535)
        throw CodecFormatException("zip: name is longer than 65535 bytes");

    auto record = std::make_unique<EntryHeaderRecord>();
    record->name = name;
    const std::int64_t time = entry.modificationTimeOrDefault();
    record->dosTime = dosTime(time).value_or(0);
    record->dosDate = dosDate(time).value_or(0);
    record->modificationTime = time;
    record->mode = entry.mode;
    record->isFile = entry.isFile;
    record->method = entry.isFile ? entry.requestedMethod.value_or(CompressionMethod::deflate) : CompressionMethod::none;
    std::uint64_t uncompressed = entry.isFile ? static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0)) : 0;
    ZipEntryData* source = entry.zipData();

    if (entry.isFile && entryIsSymlink(entry)) {
        const SharedBytes target = SharedBytes::copyOf(bytesOf(*entry.symlinkTarget));
        record->preparedData = std::make_shared<MemoryInputStream>(target);
        record->method = CompressionMethod::none;
        record->crc32 = updateCrc32(target);
        uncompressed = target.size();
        record->madeOnUnix = true;
        record->mode = (entry.mode & 0x0FFF) | 0xA000;
    } else if (entry.isFile && source && source->unknownMethod) {
        refuseEncrypted(*source);
        if (source->aes && source->aes->vendorVersion == 2)
            throw CodecFormatException("zip: CRC32 of " + entry.name + " is unknown without AES");
        record->preparedData = rawWindow(*source);
        record->explicitMethodNumber = *source->unknownMethod;
        record->crc32 = source->crc32;
        record->extraFlagBits = source->flags & 0x0006;
    } else if (entry.isFile && entryHasCompressedData(entry)) {
        refuseEncrypted(*source);
        if (record->method == CompressionMethod::none) {
            record->preparedData = decodedContent(*source);
            uncompressed = static_cast<std::uint64_t>(record->preparedData->remaining());
        } else {
            record->preparedData = rawWindow(*source);
            record->method = source->method;
            record->lzmaEndMarker = (source->flags & 0x0002) != 0;
        }
        record->crc32 = entry.crc32 ? *entry.crc32 : entryContentCrc(entry);
    } else if (entry.isFile) {
        const std::uint64_t declared = uncompressed;
        CompressionMethod method = record->method;
        if (method == CompressionMethod::lzma)
            method = CompressionMethod::deflate;
        const bool noContent = std::holds_alternative<std::monostate>(entry.content);
        if (method == CompressionMethod::xz && declared == 0 && (noContent || contentStream(entry)->remaining() == 0))
            method = CompressionMethod::none;
        record->method = method;
        if (noContent) {
            record->preparedData = emptyStream();
            record->method = CompressionMethod::none;
            record->crc32 = 0;
            uncompressed = 0;
        } else if (method == CompressionMethod::zstd || method == CompressionMethod::xz || method == CompressionMethod::bzip2) {
            record->streamed = true;
            record->level = 3;
            record->zip64Ahead = declared + declared / 64 + 4096 > kMax32;
        } else if (method == CompressionMethod::deflate) {
            record->streamed = true;
            record->level = kDeflateLevel;
            record->zip64Ahead =
                declared + declared / 4096 + declared / 16384 + declared / 33554432 + 13 > kMax32;
        } else if (std::holds_alternative<BytesContent>(entry.content)) {
            record->streamed = true;
            record->zip64Ahead = declared + 4096 > kMax32;
        } else {
            record->preparedData = contentStream(entry);
            record->crc32 = entry.crc32 ? *entry.crc32 : entryContentCrc(entry);
        }
        if (record->streamed) {
            record->crc32 = 0;
            record->compressionSource = contentStream(entry);
        }
    } else {
        record->method = CompressionMethod::none;
        record->crc32 = 0;
        uncompressed = 0;
    }

    record->compressedSize = record->streamed || !record->preparedData
        ? 0
        : static_cast<std::uint64_t>(record->preparedData->remaining());
    record->uncompressedSize = uncompressed;
    record->localHeaderOffset = m_output.length();
    EntryHeaderRecord& header = *record;
    m_records.push_back(std::move(record));
    writeLocalHeader(header);

    std::shared_ptr<ByteInputStream> bodyInput;
    if (header.streamed)
        bodyInput = header.compressionSource;
    else if (header.preparedData && header.preparedData->remaining() > kBodyWriterThreshold)
        bodyInput = header.preparedData;
    if (!bodyInput) {
        if (header.preparedData) {
            header.preparedData->copyTo(m_output);
            header.preparedData.reset();
        }
        releaseEntryContent(entry);
        return nullptr;
    }
    if (header.streamed && header.method == CompressionMethod::deflate && !m_deflater)
        m_deflater = std::make_unique<RawDeflater>(kDeflateLevel);
    auto completion = [&header, &entry] {
        header.preparedData.reset();
        header.compressionSource.reset();
        releaseEntryContent(entry);
    };
    return std::make_unique<EntryBodyWriter>(bodyInput, m_output, header, completion, m_deflater.get());
}

void ZipArchiveWriter::writeLocalHeader(EntryHeaderRecord& record)
{
    const bool knownZip64 = !record.zip64Ahead && (record.compressedSize > kMax32 || record.uncompressedSize > kMax32);
    const bool lzma = record.method == CompressionMethod::lzma;
    std::uint16_t flags = 0x0800;
    if (record.streamed)
        flags |= 0x0008;
    if (lzma && record.lzmaEndMarker)
        flags |= 0x0002;
    flags |= record.extraFlagBits;
    record.writtenFlags = flags;

    m_output.writeUint32LE(0x04034B50);
    m_output.writeUint16LE(lzma ? 63 : (knownZip64 || record.zip64Ahead) ? 45 : 20);
    m_output.writeUint16LE(flags);
    m_output.writeUint16LE(record.methodNumber());
    m_output.writeUint16LE(record.dosTime);
    m_output.writeUint16LE(record.dosDate);
    m_output.writeUint32LE(record.streamed ? 0 : record.crc32);
    if (record.zip64Ahead) {
        m_output.writeUint32LE(0xFFFFFFFF);
        m_output.writeUint32LE(0xFFFFFFFF);
    } else if (record.streamed) {
        m_output.writeUint32LE(0);
        m_output.writeUint32LE(0);
    } else {
        m_output.writeUint32LE(knownZip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(record.compressedSize));
        m_output.writeUint32LE(knownZip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(record.uncompressedSize));
    }
    const bool zip64Field = knownZip64 || record.zip64Ahead;
    m_output.writeUint16LE(static_cast<std::uint16_t>(record.name.size()));
    m_output.writeUint16LE(zip64Field ? 20 : 0);
    m_output.writeBytes(bytesOf(record.name));
    if (zip64Field) {
        m_output.writeUint16LE(0x0001);
        m_output.writeUint16LE(16);
        m_output.writeUint64LE(record.zip64Ahead ? 0 : record.uncompressedSize);
        m_output.writeUint64LE(record.zip64Ahead ? 0 : record.compressedSize);
    }
}

void ZipArchiveWriter::writeCentralHeader(const EntryHeaderRecord& record)
{
    const bool zip64 =
        record.compressedSize > kMax32 || record.uncompressedSize > kMax32 || record.localHeaderOffset > kMax32;
    const bool lzma = record.method == CompressionMethod::lzma;
    std::uint16_t flags = 0x0800;
    if (record.streamed)
        flags |= 0x0008;
    flags |= record.writtenFlags & 0x0001;
    if (lzma && record.lzmaEndMarker)
        flags |= 0x0002;
    flags |= record.extraFlagBits;

    m_output.writeUint32LE(0x02014B50);
    m_output.writeUint16LE(static_cast<std::uint16_t>((record.madeOnUnix ? 3 << 8 : 0) | (hasNonAscii(record.name) ? 40 : 20)));
    m_output.writeUint16LE(lzma ? 63 : (record.zip64Ahead || zip64) ? 45 : 20);
    m_output.writeUint16LE(flags);
    m_output.writeUint16LE((record.writtenFlags & 0x0001) ? 99 : record.methodNumber());
    m_output.writeUint16LE(record.dosTime);
    m_output.writeUint16LE(record.dosDate);
    m_output.writeUint32LE(record.crc32);
    m_output.writeUint32LE(zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(record.compressedSize));
    m_output.writeUint32LE(zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(record.uncompressedSize));
    m_output.writeUint16LE(static_cast<std::uint16_t>(record.name.size()));
    m_output.writeUint16LE(static_cast<std::uint16_t>((zip64 ? 28 : 0) + 9));
    m_output.writeUint16LE(0);
    m_output.writeUint16LE(0);
    m_output.writeUint16LE(0);
    m_output.writeUint32LE(record.mode * 65536u | (record.isFile ? 0 : 0x10));
    m_output.writeUint32LE(zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(record.localHeaderOffset));
    m_output.writeBytes(bytesOf(record.name));
    if (zip64) {
        m_output.writeUint16LE(0x0001);
        m_output.writeUint16LE(24);
        m_output.writeUint64LE(record.uncompressedSize);
        m_output.writeUint64LE(record.compressedSize);
        m_output.writeUint64LE(record.localHeaderOffset);
    }
    m_output.writeUint16LE(0x5455);
    m_output.writeUint16LE(5);
    m_output.writeByte(1);
    m_output.writeUint32LE(static_cast<std::uint32_t>(record.modificationTime));
}

void ZipArchiveWriter::finishArchive()
{
    const std::uint64_t start = m_output.length();
    bool anyZip64 = false;
    for (const auto& record : m_records) {
        anyZip64 = anyZip64 || record->compressedSize > kMax32 || record->uncompressedSize > kMax32
            || record->localHeaderOffset > kMax32;
        writeCentralHeader(*record);
    }
    const std::uint64_t end = m_output.length();
    const std::uint64_t count = m_records.size();
    const bool zip64 = anyZip64 || count > 65535 || end - start > kMax32 || start > kMax32;
    if (zip64) {
        m_output.writeUint32LE(0x06064B50);
        m_output.writeUint64LE(44);
        m_output.writeUint16LE(45);
        m_output.writeUint16LE(45);
        m_output.writeUint32LE(0);
        m_output.writeUint32LE(0);
        m_output.writeUint64LE(count);
        m_output.writeUint64LE(count);
        m_output.writeUint64LE(end - start);
        m_output.writeUint64LE(start);
        m_output.writeUint32LE(0x07064B50);
        m_output.writeUint32LE(0);
        m_output.writeUint64LE(end);
        m_output.writeUint32LE(1);
    }
    m_output.writeUint32LE(0x06054B50);
    m_output.writeUint16LE(0);
    m_output.writeUint16LE(zip64 ? 0xFFFF : 0);
    m_output.writeUint16LE(zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    m_output.writeUint16LE(zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    m_output.writeUint32LE(zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(end - start));
    m_output.writeUint32LE(zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(start));
    m_output.writeUint16LE(0);
    if (auto* file = dynamic_cast<FileOutputStream*>(&m_output))
        file->flush();
}

ZipFileWriter::ZipFileWriter(const std::filesystem::path& path)
    : m_output(openFileForWriting(path))
    , m_writer(std::make_unique<ZipArchiveWriter>(*m_output))
{
}

ZipFileWriter::~ZipFileWriter()
{
    try {
        m_output->close();
    } catch (const std::exception&) {
        // Only an archive that close() finished is complete; its caller sees close()'s failures.
    }
}

std::uint64_t ZipFileWriter::bytesWritten() const
{
    return m_output->length();
}

void ZipFileWriter::addEntry(ArchiveEntry& entry)
{
    if (auto body = m_writer->addEntry(entry))
        body->finishEntryBody();
}

void ZipFileWriter::addFile(const std::filesystem::path& file, const std::string& name)
{
    auto stream = std::shared_ptr<FileInputStream>(openFileForReading(file));
    struct CloseAtEnd {
        FileInputStream& stream;
        ~CloseAtEnd() { stream.close(); }
    } closeAtEnd{*stream};
    const platform::FileStatus status = platform::fileStatusOf(file);
    ArchiveEntry entry = entryFromStream(name, stream);
    entry.modificationTime = status.modificationTime;
    entry.mode = status.mode;
    addEntry(entry);
}

void ZipFileWriter::addDirectory(const std::filesystem::path& directory)
{
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(directory); it != fs::recursive_directory_iterator(); ++it) {
        // symlink_status() judges the entry itself: a link to a folder or file is skipped.
        const fs::file_status status = it->symlink_status();
        const std::string name = detail::utf8FileName(it->path().lexically_relative(directory).generic_string());
        if (fs::is_directory(status)) {
            const platform::FileStatus own = platform::fileStatusOf(it->path());
            ArchiveEntry entry;
            entry.name = name;
            entry.isFile = false;
            entry.mode = own.mode;
            entry.modificationTime = own.modificationTime;
            entry.size = 0;
            addEntry(entry);
        } else if (fs::is_regular_file(status)) {
            addFile(it->path(), name);
        }
    }
}

void ZipFileWriter::close()
{
    if (m_closed)
        return;
    m_closed = true;
    try {
        m_writer->finishArchive();
    } catch (...) {
        try {
            m_output->close();
        } catch (const std::exception&) {
            // The failure of finishing is the one to report.
        }
        throw;
    }
    m_output->close();
}

}  // namespace codecs
