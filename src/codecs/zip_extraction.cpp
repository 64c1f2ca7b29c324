#include "codecs/zip_extraction.h"

#include "codecs/byte_stream_sinks.h"
#include "codecs/checked_run.h"
#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "codecs/deflate.h"
#include "codecs/output_writer.h"
#include "codecs/bzip2_decoder.h"
#include "codecs/lzma_decoder.h"
#include "codecs/xz_decoder.h"
#include "codecs/zstd_decoder.h"

#include <algorithm>

namespace codecs {

namespace {

// The CRC of content held in memory is taken a slice at a time.
constexpr std::size_t kCrcStep = 1048576;

}  // namespace

void detail::throwUnsupportedMethod(const std::string& name)
{
    throw CodecFormatException("zip: unsupported compression method for " + name);
}

void rejectUnknownMethod(const ZipEntryData& entry)
{
    if (entry.unknownMethod)
        detail::throwUnsupportedMethod(entry.name);
}

void decryptEntryInPlace(ZipEntryData& entry)
{
    if (entry.encryption == EncryptionMode::none)
        return;
    ByteInputStream& raw = *entry.rawData;
    if (raw.remaining() == 0) {
        entry.encryption = EncryptionMode::none;
        return;
    }
    const detail::PositionGuard restore(raw);
    if (entry.encryption == EncryptionMode::aes) {
        const int strength = entry.aes ? entry.aes->strength : 3;
        const std::int64_t saltLength = strength == 1 ? 8 : strength == 2 ? 12 : 16;
        if (raw.remaining() < saltLength + 2 + 10)
            throw CodecFormatException("zip: content of " + entry.name + " is truncated");
        raw.skip(saltLength + 2);
        throw PasswordException("password error");
    }
    throw PasswordException("zip: wrong or missing password for " + entry.name);
}

void extractZstdOrXz(ZipEntryData& entry, OutputSink& sink)
{
    if (!entry.rawData)
        return;
    ByteInputStream& raw = *entry.rawData;
    const detail::PositionGuard restore(raw);
    const std::optional<std::int64_t> limit =
        entry.uncompressedSize >= 0 ? std::optional<std::int64_t>(entry.uncompressedSize) : std::nullopt;
    runCapped(sink, limit, [&](OutputSink& out) {
        if (entry.method == CompressionMethod::zstd)
            decodeZstd(ZstdDecoder{}, raw, out);
        else
            decodeXz(XzDecoderOptions{}, raw, out);
    });
}

void detail::decodeBzip2Entry(ZipEntryData& entry, OutputSink& sink)
{
    Bzip2Decoder decoder;
    const std::optional<std::int64_t> limit =
        entry.uncompressedSize >= 0 ? std::optional<std::int64_t>(entry.uncompressedSize) : std::nullopt;
    if (!decodeBzip2(decoder, *entry.rawData, sink, limit))
        throw CodecFormatException("Invalid bzip2 data for " + entry.name);
}

void extractEntry(ZipEntryData& entry, OutputSink& sink)
{
    if (!entry.rawData)
        return;
    rejectUnknownMethod(entry);
    decryptEntryInPlace(entry);
    ByteInputStream& raw = *entry.rawData;
    if (raw.remaining() == 0)
        return;
    const detail::PositionGuard restore(raw);
    switch (entry.method) {
    case CompressionMethod::deflate:
        inflateToSink(raw, sink);
        break;
    case CompressionMethod::none:
        raw.copyTo(sink);
        break;
    case CompressionMethod::zstd:
    case CompressionMethod::xz:
        extractZstdOrXz(entry, sink);
        break;
    case CompressionMethod::bzip2:
        detail::decodeBzip2Entry(entry, sink);
        break;
    case CompressionMethod::lzma:
        decodeZipLzma(entry, sink);
        break;
    }
}

void extractWithChecks(ZipEntryData& entry, OutputSink& sink)
{
    runChecked("zip", entry.verifyCrc, entry.strict, [&] {
        const std::optional<std::int64_t> limit =
            entry.uncompressedSize >= 0 ? std::optional<std::int64_t>(entry.uncompressedSize) : std::nullopt;
        runCapped(sink, limit, [&](OutputSink& out) {
            if (!entry.verifyCrc) {
                const std::uint64_t before = out.length();
                extractEntry(entry, out);
                if (entry.strict && out.length() - before != static_cast<std::uint64_t>(entry.uncompressedSize))
                    throw CodecFormatException("zip: uncompressed size of " + entry.name + " does not match");
                return;
            }
            CrcPassThroughSink crc(out);
            EncoderOutputWriter writer(crc);
            extractEntry(entry, writer);
            writer.flush();
            if (crc.byteCount() != static_cast<std::uint64_t>(entry.uncompressedSize))
                throw CodecFormatException("zip: uncompressed size of " + entry.name + " does not match");
            const bool ae2 = entry.aes && entry.aes->vendorVersion == 2;
            if (!ae2 && (crc.crc32() != entry.crc32 || crc.crc32() != entry.centralCrc32))
                throw ChecksumException("zip: CRC32 of " + entry.name + " does not match");
        });
        return true;
    });
}

std::unique_ptr<MemoryInputStream> entryData(ZipEntryData& entry, bool decompress, std::int64_t inMemoryInflateLimit)
{
    SharedBytes result;
    const bool ok = runChecked("zip", entry.verifyCrc, entry.strict, [&] {
        if (!entry.rawData)
            return true;
        decryptEntryInPlace(entry);
        ByteInputStream& raw = *entry.rawData;
        if (!decompress) {
            result = raw.peekStream(-1)->toBytes();
            return true;
        }
        rejectUnknownMethod(entry);
        const std::int64_t size = entry.uncompressedSize;
        const std::optional<std::int64_t> cap = size >= 0 ? std::optional<std::int64_t>(size) : std::nullopt;
        // No stored bytes is empty content whatever the method, as for an encrypted entry
        // without data.
        if (raw.remaining() > 0) {
            const detail::PositionGuard keep(raw);
            switch (entry.method) {
            case CompressionMethod::deflate:
                if (raw.remaining() > inMemoryInflateLimit) {
                    std::int64_t capacity = std::min({size, 1032 * raw.remaining(), kInMemoryInflateLimit});
                    MemoryOutputBuffer buffer(capacity > 0 ? static_cast<std::size_t>(capacity) : MemoryOutputBuffer::kDefaultCapacity);
                    inflateToSink(raw, buffer, cap);
                    result = buffer.bytes();
                    if (result.size() < buffer.capacity() / 2)
                        result = SharedBytes::copyOf(result);
                } else {
                    result = inflateBytes(raw.toBytes(), cap);
                }
                break;
            case CompressionMethod::none:
                if (entry.strict && raw.remaining() > size)
                    throw CodecFormatException(sizeLimitMessage(size));
                result = raw.peekStream(-1)->toBytes();
                break;
            case CompressionMethod::zstd:
            case CompressionMethod::xz: {
                MemoryOutputBuffer buffer;
                runCapped(buffer, cap, [&](OutputSink& out) { extractZstdOrXz(entry, out); });
                result = buffer.bytes();
                break;
            }
            case CompressionMethod::bzip2:
            case CompressionMethod::lzma: {
                MemoryOutputBuffer buffer;
                const detail::PositionGuard restore(raw);
                runCapped(buffer, cap, [&](OutputSink& out) {
                    if (entry.method == CompressionMethod::bzip2)
                        detail::decodeBzip2Entry(entry, out);
                    else
                        decodeZipLzma(entry, out);
                });
                result = buffer.bytes();
                break;
            }
            }
        }
        if ((entry.verifyCrc || entry.strict) && static_cast<std::int64_t>(result.size()) != size)
            throw CodecFormatException("zip: uncompressed size of " + entry.name + " does not match");
        if (entry.verifyCrc && !(entry.aes && entry.aes->vendorVersion == 2)) {
            std::uint32_t crc = 0;
            for (std::size_t at = 0; at < result.size(); at += kCrcStep)
                crc = updateCrc32(result.span().subspan(at, std::min(kCrcStep, result.size() - at)), crc);
            if (crc != entry.crc32 || crc != entry.centralCrc32)
                throw ChecksumException("zip: CRC32 of " + entry.name + " does not match");
        }
        return true;
    });
    if (!ok)
        result = {};
    return std::make_unique<MemoryInputStream>(result);
}

std::unique_ptr<MemoryInputStream> entryContent(ArchiveEntry& entry)
{
    if (!entry.cachedBytes || !entry.cachedBytes->bytes) {
        SharedBytes bytes;
        if (auto* stream = std::get_if<StreamContent>(&entry.content)) {
            if (stream->stream)
                bytes = stream->stream->peekStream(-1)->toBytes();
        } else if (auto* held = std::get_if<BytesContent>(&entry.content)) {
            bytes = held->bytes.value_or(SharedBytes());
        } else if (ZipEntryData* data = entry.zipData()) {
            bytes = entryData(*data, true)->toBytes();
        } else {
            return nullptr;
        }
        entry.cachedBytes = BytesContent{bytes};
    }
    return std::make_unique<MemoryInputStream>(*entry.cachedBytes->bytes);
}

}  // namespace codecs
