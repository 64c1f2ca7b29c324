#include "codecs/zip_extraction.h"

#include "codecs/byte_stream_sinks.h"
#include "codecs/checked_run.h"
#include "codecs/codec_exception.h"
#include "codecs/deflate.h"
#include "codecs/output_writer.h"
#include "codecs/bzip2_decoder.h"
#include "codecs/lzma_decoder.h"
#include "codecs/xz_decoder.h"
#include "codecs/zstd_decoder.h"

namespace codecs {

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

}  // namespace codecs
