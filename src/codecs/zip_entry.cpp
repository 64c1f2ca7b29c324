#include "codecs/zip_entry.h"

#include "codecs/byte_stream_file.h"
#include "codecs/byte_stream_sinks.h"
#include "codecs/checked_run.h"
#include "codecs/checksums.h"
#include "codecs/output_writer.h"
#include "codecs/zip_extraction.h"
#include <chrono>

namespace codecs {

namespace {

constexpr std::size_t kCrcStep = 1048576;

std::uint32_t crcOfStream(ByteInputStream& stream)
{
    const std::int64_t start = stream.position();
    std::uint32_t crc = 0;
    if (auto* memory = dynamic_cast<MemoryInputStream*>(&stream)) {
        while (memory->remaining() > 0) {
            const SharedBytes view = memory->view(kCrcStep);
            crc = updateCrc32(view, crc);
            memory->skip(static_cast<std::int64_t>(view.size()));
        }
    } else {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(stream.remaining(), 1, kCrcStep)));
        while (true) {
            const std::size_t got = stream.read(buffer);
            if (got == 0)
                break;
            crc = updateCrc32(std::span(buffer).first(got), crc);
        }
    }
    stream.seek(start);
    return crc;
}

}  // namespace

std::uint16_t zipMethodNumber(CompressionMethod method)
{
    switch (method) {
    case CompressionMethod::none:
        return 0;
    case CompressionMethod::deflate:
        return 8;
    case CompressionMethod::bzip2:
        return 12;
    case CompressionMethod::lzma:
        return 14;
    case CompressionMethod::xz:
        return 95;
    case CompressionMethod::zstd:
        return 93;
    }
    return 0;
}

std::optional<CompressionMethod> compressionMethodOf(std::uint16_t number)
{
    switch (number) {
    case 0:
        return CompressionMethod::none;
    case 8:
        return CompressionMethod::deflate;
    case 12:
        return CompressionMethod::bzip2;
    case 14:
        return CompressionMethod::lzma;
    case 93:
        return CompressionMethod::zstd;
    case 95:
        return CompressionMethod::xz;
    default:
        return std::nullopt;
    }
}

std::int64_t ArchiveEntry::modificationTimeOrDefault()
{
    if (!modificationTime)
        modificationTime = defaultEntryTime();
    return *modificationTime;
}

ArchiveEntry entryFromStream(std::string name, std::shared_ptr<ByteInputStream> stream)
{
    ArchiveEntry entry;
    entry.name = std::move(name);
    entry.mode = 0644;
    entry.isFile = true;
    entry.size = stream->remaining();
    if (stream->position() != 0)
        stream = std::shared_ptr<ByteInputStream>(stream->subStream(stream->position(), entry.size));
    entry.content = StreamContent{std::move(stream)};
    return entry;
}

bool entryIsSymlink(const ArchiveEntry& entry)
{
    return entry.symlinkTarget && !entry.symlinkTarget->empty();
}

bool entryHasCompressedData(const ArchiveEntry& entry)
{
    const ZipEntryData* data = entry.zipData();
    return data && data->rawData && data->method != CompressionMethod::none;
}

void releaseEntryContent(ArchiveEntry& entry)
{
    if (entry.cachedBytes)
        entry.cachedBytes->bytes.reset();
    if (auto* stream = std::get_if<StreamContent>(&entry.content)) {
        if (auto* file = dynamic_cast<FileInputStream*>(stream->stream.get()))
            file->close();
        else if (stream->stream)
            stream->stream->seek(0);
    } else if (auto* bytes = std::get_if<BytesContent>(&entry.content)) {
        bytes->bytes.reset();
    } else if (ZipEntryData* data = entry.zipData()) {
        if (auto* file = dynamic_cast<FileInputStream*>(data->rawData.get()))
            file->close();
    }
    entry.cachedBytes.reset();
}

std::uint32_t entryContentCrc(ArchiveEntry& entry)
{
    if (std::holds_alternative<std::monostate>(entry.content))
        return 0;
    if (auto* stream = std::get_if<StreamContent>(&entry.content))
        return stream->stream ? crcOfStream(*stream->stream) : 0;
    if (auto* bytes = std::get_if<BytesContent>(&entry.content)) {
        MemoryInputStream memory(bytes->bytes.value_or(SharedBytes()));
        return crcOfStream(memory);
    }
    ZipEntryData& data = *entry.zipData();
    if (!data.rawData)
        return 0;
    // Stored and compressed data alike stream through the checked extraction; nothing is kept.
    CrcSink crc;
    EncoderOutputWriter writer(crc);
    extractWithChecks(data, writer);
    writer.flush();
    return crc.crc32();
}

std::int64_t defaultEntryTime()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 1000;
}

std::tm clampDosDateTime(const std::tm& localTime)
{
    std::tm clamped = localTime;
    if (localTime.tm_year + 1900 < 1980) {
        clamped = std::tm{};
        clamped.tm_year = 80;
        clamped.tm_mon = 0;
        clamped.tm_mday = 1;
    } else if (localTime.tm_year + 1900 > 2107) {
        clamped = std::tm{};
        clamped.tm_year = 207;
        clamped.tm_mon = 11;
        clamped.tm_mday = 31;
        clamped.tm_hour = 23;
        clamped.tm_min = 59;
        clamped.tm_sec = 58;
    }
    return clamped;
}

namespace {

std::optional<std::tm> localDosTime(std::optional<std::int64_t> time)
{
    if (!time)
        return std::nullopt;
    const std::time_t seconds = static_cast<std::time_t>(*time);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return std::nullopt;
    return clampDosDateTime(local);
}

}  // namespace

std::optional<std::uint16_t> dosDate(std::optional<std::int64_t> time)
{
    const auto local = localDosTime(time);
    if (!local)
        return std::nullopt;
    return static_cast<std::uint16_t>((local->tm_year + 1900 - 1980) * 512 + (local->tm_mon + 1) * 32 + local->tm_mday);
}

std::optional<std::uint16_t> dosTime(std::optional<std::int64_t> time)
{
    const auto local = localDosTime(time);
    if (!local)
        return std::nullopt;
    return static_cast<std::uint16_t>(local->tm_hour * 2048 + local->tm_min * 32 + local->tm_sec / 2);
}

std::int64_t timeFromDos(std::uint16_t date, std::uint16_t time)
{
    std::tm local{};
    local.tm_year = 1980 + (date >> 9) - 1900;
    local.tm_mon = ((date >> 5) & 0x0F) - 1;
    local.tm_mday = date & 0x1F;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = 2 * (time & 0x1F);
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

}  // namespace codecs
