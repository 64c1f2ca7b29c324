#include "codecs/xz_decoder.h"

#include "codecs/checked_run.h"
#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "codecs/x86_filter.h"
#include <array>
#include <cstring>

namespace codecs {

namespace {

constexpr std::uint8_t kHeaderMagic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
constexpr std::uint64_t kFilterDelta = 0x03;
constexpr std::uint64_t kFilterX86 = 0x04;
constexpr std::uint64_t kFilterLzma2 = 0x21;

std::size_t checkFieldSize(int checkType)
{
    if (checkType == 0)
        return 0;
    return std::size_t{4} << ((checkType - 1) / 3);
}

std::int64_t skipZeroPadding(ByteInputStream& input, std::int64_t start)
{
    std::int64_t count = 0;
    while ((input.position() - start) % 4 != 0) {
        if (input.atEnd() || input.readByte() != 0)
            return -1;
        ++count;
    }
    return count;
}

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Computes the block check of its kind over every byte on its way to the sink.
class BlockCheck {
public:
    explicit BlockCheck(int checkType)
        : m_type(checkType)
    {
    }
    bool verified() const { return m_type == 1 || m_type == 4 || m_type == 10; }
    void update(std::span<const std::uint8_t> data)
    {
        if (m_type == 1)
            m_crc32 = crc32Update(data, m_crc32);
        else if (m_type == 4)
            m_crc64.update(data);
        else if (m_type == 10)
            m_sha.update(data);
    }
    bool matches(std::span<const std::uint8_t> stored)
    {
        if (m_type == 1) {
            return le32(stored.data()) == m_crc32;
        }
        if (m_type == 4) {
            const auto bytes = m_crc64.bytes();
            return std::memcmp(bytes.data(), stored.data(), 8) == 0;
        }
        if (m_type == 10) {
            const auto digest = m_sha.finish();
            return std::memcmp(digest.data(), stored.data(), 32) == 0;
        }
        return true;
    }

private:
    int m_type;
    std::uint32_t m_crc32 = 0;
    Crc64Check m_crc64;
    Sha256Check m_sha;
};

class CheckingSink final : public OutputSink {
public:
    CheckingSink(OutputSink& downstream, BlockCheck& check)
        : m_downstream(downstream)
        , m_check(check)
    {
    }
    void writeByte(std::uint8_t value) override { writeBytes({&value, 1}); }
    void writeBytes(std::span<const std::uint8_t> data) override
    {
        m_downstream.writeBytes(data);
        m_check.update(data);
    }
    using OutputSink::writeBytes;
    std::uint64_t length() const override { return m_downstream.length(); }
    SharedBytes readBack(std::int64_t start, std::optional<std::int64_t> end = {}) override
    {
        return m_downstream.readBack(start, end);
    }

private:
    OutputSink& m_downstream;
    BlockCheck& m_check;
};

class XzReader {
public:
    XzReader(XzDecoder& decoder, ByteInputStream& input, OutputSink& sink)
        : d(decoder)
        , in(input)
        , out(sink)
    {
    }

    bool decodeStreams()
    {
        for (;;) {
            if (!decodeStream())
                return false;
            std::int64_t zeros = 0;
            while (!in.atEnd()) {
                if (in.readByte() != 0) {
                    in.rewind(1);
                    break;
                }
                ++zeros;
            }
            if (zeros % 4 != 0)
                return d.recordXzError("Stream padding is not a multiple of four bytes");
            if (in.atEnd())
                return true;
        }
    }

private:
    bool fail(const std::string& message) { return d.recordXzError(message); }

    bool decodeStream()
    {
        d.streamStart = in.position();
        d.checkType = 0;
        d.blocks.clear();
        d.lzma.setWindowLimit(0);
        d.lzma.setDictionarySize(0);
        d.lzma.resetLzma(std::nullopt, std::nullopt, std::nullopt, true);
        if (!readStreamHeader())
            return false;
        for (;;) {
            if (in.atEnd())
                return fail("Stream ended without a footer");
            const std::uint8_t b = in.readByte();
            in.rewind(1);
            if (b == 0) {
                std::int64_t indexSize = 0;
                if (!readIndex(indexSize))
                    return false;
                return readFooter(indexSize);
            }
            if (!readBlockHeader((static_cast<std::int64_t>(b) + 1) * 4) || !decodeBlockBody())
                return false;
        }
    }

    bool readStreamHeader()
    {
        if (in.remaining() < 12)
            return fail("Truncated stream header");
        std::uint8_t header[12];
        in.read(std::span<std::uint8_t>(header, 12));
        if (std::memcmp(header, kHeaderMagic, 6) != 0)
            return fail("Invalid XZ stream header signature");
        if (header[6] != 0 || (header[7] & 0xF0) != 0)
            return fail("Invalid stream flags");
        d.checkType = header[7];
        if (crc32Update({header + 6, 2}) != le32(header + 8))
            return fail("Invalid stream header CRC checksum");
        return true;
    }

    bool readBlockHeader(std::int64_t h)
    {
        if (in.remaining() < h)
            return fail("Truncated block header");
        const SharedBytes headerBytes = in.readStream(h - 4)->toBytes();
        const std::uint32_t storedCrc = in.readUint32LE();
        MemoryInputStream header(headerBytes);
        header.skip(1);
        const std::uint8_t flags = header.readByte();
        if (flags & 0x3C)
            return fail("Reserved bit is set in the block flags");
        d.compressedSize.reset();
        d.uncompressedSize.reset();
        if (flags & 0x40) {
            const std::int64_t v = detail::readXzVli(header);
            if (v < 0)
                return fail("Invalid compressed length in block header");
            d.compressedSize = v;
        }
        if (flags & 0x80) {
            const std::int64_t v = detail::readXzVli(header);
            if (v < 0)
                return fail("Invalid uncompressed length in block header");
            d.uncompressedSize = v;
        }
        std::vector<std::uint64_t> chain;
        std::uint64_t dictionary = 0;
        d.hasX86 = false;
        d.x86StartOffset = 0;
        const int filters = (flags & 3) + 1;
        for (int i = 0; i < filters; ++i) {
            const std::int64_t id = detail::readXzVli(header);
            const std::int64_t size = id < 0 ? -1 : detail::readXzVli(header);
            if (size < 0 || header.remaining() < size)
                return fail("Invalid filter in block header");
            chain.push_back(static_cast<std::uint64_t>(id));
            if (id == static_cast<std::int64_t>(kFilterDelta)) {
                if (size != 1)
                    return fail("Invalid delta filter distance");
                header.skip(1);
            } else if (id == static_cast<std::int64_t>(kFilterX86)) {
                if (size != 0 && size != 4)
                    return fail("Invalid x86 filter start offset");
                d.hasX86 = true;
                if (size == 4)
                    d.x86StartOffset = header.readUint32LE();
            } else if (id == static_cast<std::int64_t>(kFilterLzma2)) {
                if (size != 1)
                    return fail("Invalid LZMA dictionary size");
                const unsigned bits = header.readByte();
                if (bits > 40)
                    return fail("Invalid LZMA dictionary size");
                dictionary = bits == 40 ? 4294967295u : std::uint64_t{2u | (bits & 1u)} << (bits / 2 + 11);
                if (dictionary > d.maxDictionarySize)
                    return fail("LZMA dictionary size " + std::to_string(dictionary) + " exceeds maxDictionarySize " +
                                std::to_string(d.maxDictionarySize));
            } else {
                header.skip(size);
            }
        }
        d.lzma.setDictionarySize(dictionary);
        if (dictionary > 0 && dictionary < 1073741824)
            d.lzma.setWindowLimit(dictionary + dictionary / 4 + 2097168);
        if (skipZeroPadding(header, 0) < 0)
            return fail("Invalid block header padding");
        if (crc32Update(headerBytes.span()) != storedCrc)
            return fail("Invalid block header CRC checksum");
        const bool plain = chain.size() == 1 && chain[0] == kFilterLzma2;
        const bool behindX86 = chain.size() == 2 && chain[0] == kFilterX86 && chain[1] == kFilterLzma2;
        if (!plain && !behindX86)
            return fail("Unsupported filter chain; only LZMA2, optionally behind the x86 BCJ filter, is supported");
        d.blockDictionarySize = dictionary;
        m_blockStart = in.position() - h;
        return true;
    }

    bool decodeBlockBody()
    {
        const std::int64_t bodyStart = in.position();
        const std::uint64_t startLength = out.length();
        BlockCheck check(d.checkType);
        bool ok;
        auto* buffer = d.hasX86 ? dynamic_cast<GrowableByteBuffer*>(&out) : nullptr;
        if (!d.hasX86) {
            CheckingSink checking(out, check);
            ok = decodeLzma2Data(d, in, checking, d.blockDictionarySize);
        } else if (buffer) {
            auto convertAdded = [&] {
                const SharedBytes added = buffer->readBack(static_cast<std::int64_t>(startLength));
                auto* bytes = const_cast<std::uint8_t*>(added.data());
                return x86ConvertBuffer({bytes, added.size()}, d.x86StartOffset);
            };
            try {
                ok = decodeLzma2Data(d, in, *buffer, d.blockDictionarySize);
            } catch (...) {
                buffer->setLength(startLength + convertAdded());
                throw;
            }
            const std::size_t processed = convertAdded();
            if (!ok) {
                buffer->setLength(startLength + processed);
                return false;
            }
            check.update(buffer->readBack(static_cast<std::int64_t>(startLength)).span());
        } else {
            CheckingSink checking(out, check);
            X86FilterSink filter(checking, d.x86StartOffset);
            ok = decodeLzma2Data(d, in, filter, d.blockDictionarySize);
            if (ok)
                filter.flush();
        }
        if (!ok)
            return false;
        if (d.compressedSize && *d.compressedSize != in.position() - bodyStart)
            return fail("Compressed data doesn't match the length in the block header");
        const std::uint64_t produced = out.length() - startLength;
        if (d.uncompressedSize && static_cast<std::uint64_t>(*d.uncompressedSize) != produced)
            return fail("Uncompressed data doesn't match the length in the block header");
        const std::int64_t padding = skipZeroPadding(in, d.streamStart);
        if (padding < 0)
            return fail("Invalid block padding");
        const std::size_t checkSize = checkFieldSize(d.checkType);
        if (in.remaining() < static_cast<std::int64_t>(checkSize))
            return fail("Block check is truncated");
        std::array<std::uint8_t, 64> stored{};
        in.read(std::span<std::uint8_t>(stored.data(), checkSize));
        if (check.verified() && !check.matches({stored.data(), checkSize}))
            return fail("Block check does not match the uncompressed data");
        d.blocks.push_back({in.position() - m_blockStart - padding, static_cast<std::int64_t>(produced)});
        return true;
    }

    bool readIndex(std::int64_t& indexSize)
    {
        const std::int64_t indexStart = in.position();
        in.skip(1);
        const std::int64_t count = detail::readXzVli(in);
        if (count != static_cast<std::int64_t>(d.blocks.size()))
            return fail("Stream index block count mismatch");
        for (const XzBlockRecord& record : d.blocks) {
            const std::int64_t unpadded = detail::readXzVli(in);
            if (unpadded != record.unpaddedSize)
                return fail("Stream index compressed length mismatch");
            const std::int64_t uncompressed = detail::readXzVli(in);
            if (uncompressed != record.uncompressedSize)
                return fail("Stream index uncompressed length mismatch");
        }
        if (skipZeroPadding(in, d.streamStart) < 0)
            return fail("Invalid stream index padding");
        if (in.remaining() < 4)
            return fail("Truncated stream index");
        const std::int64_t length = in.position() - indexStart;
        const SharedBytes bytes = in.subStream(indexStart, length)->toBytes();
        if (crc32Update(bytes.span()) != in.readUint32LE())
            return fail("Invalid stream index CRC checksum");
        indexSize = length + 4;
        return true;
    }

    bool readFooter(std::int64_t indexSize)
    {
        if (in.remaining() < 12)
            return fail("Truncated stream footer");
        std::uint8_t footer[12];
        in.read(std::span<std::uint8_t>(footer, 12));
        const std::uint64_t backward = le32(footer + 4);
        if ((backward + 1) * 4 != static_cast<std::uint64_t>(indexSize))
            return fail("Stream footer has invalid index size");
        if (footer[8] != 0)
            return fail("Invalid stream footer flags");
        if (footer[9] != d.checkType)
            return fail("Stream footer flags don't match the header flags");
        if (crc32Update({footer + 4, 6}) != le32(footer))
            return fail("Invalid stream footer CRC checksum");
        if (footer[10] != 'Y' || footer[11] != 'Z')
            return fail("Invalid XZ stream footer signature");
        return true;
    }

    XzDecoder& d;
    ByteInputStream& in;
    OutputSink& out;
    std::int64_t m_blockStart = 0;
};

[[noreturn]] void raiseRecorded(const std::string& message)
{
    const std::string text = message.empty() ? "Invalid XZ archive" : "Invalid XZ archive: " + message;
    if (message.starts_with("LZMA dictionary size "))
        throw SizeLimitException(text);
    throw CodecFormatException(text);
}

}  // namespace

std::int64_t detail::readXzVli(ByteInputStream& input)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        if (input.atEnd())
            return -1;
        const std::uint8_t b = input.readByte();
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            if (b == 0 && i > 0)
                return -1;
            return static_cast<std::int64_t>(value);
        }
    }
    return -1;
}

void decodeXz(const XzDecoderOptions& options, ByteInputStream& input, OutputSink& sink)
{
    runCapped(sink, std::nullopt, [&](OutputSink& out) {
        runChecked("XZ", false, true, [&] {
            XzDecoder decoder(options);
            decoder.error.clear();
            bool ok;
            try {
                XzReader reader(decoder, input, out);
                ok = reader.decodeStreams();
            } catch (const CodecFormatException& e) {
                throw CodecFormatException(std::string("Invalid XZ archive: ") + e.what());
            } catch (const FormatError& e) {
                throw CodecFormatException(std::string("Invalid XZ archive: ") + e.what());
            } catch (const std::out_of_range& e) {
                throw CodecFormatException(std::string("Invalid XZ archive: ") + e.what());
            } catch (const std::range_error& e) {
                throw CodecFormatException(std::string("Invalid XZ archive: ") + e.what());
            } catch (const TypeError& e) {
                throw CodecFormatException(std::string("Invalid XZ archive: ") + e.what());
            }
            if (!ok)
                raiseRecorded(decoder.error);
            return true;
        });
    });
}

}  // namespace codecs
