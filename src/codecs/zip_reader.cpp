#include "codecs/zip_reader.h"

#include "codecs/byte_stream_file.h"
#include "codecs/checked_run.h"
#include "codecs/checksums.h"
#include "codecs/codec_exception.h"
#include "codecs/zip_extraction.h"
#include <algorithm>
#include <string>
#include <vector>

namespace codecs {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::int64_t kCommentReach = 65557;

constexpr char32_t kCp437High[128] = {
    0xc7, 0xfc, 0xe9, 0xe2, 0xe4, 0xe0, 0xe5, 0xe7,
    0xea, 0xeb, 0xe8, 0xef, 0xee, 0xec, 0xc4, 0xc5,
    0xc9, 0xe6, 0xc6, 0xf4, 0xf6, 0xf2, 0xfb, 0xf9,
    0xff, 0xd6, 0xdc, 0xa2, 0xa3, 0xa5, 0x20a7, 0x192,
    0xe1, 0xed, 0xf3, 0xfa, 0xf1, 0xd1, 0xaa, 0xba,
    0xbf, 0x2310, 0xac, 0xbd, 0xbc, 0xa1, 0xab, 0xbb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x3b1, 0xdf, 0x393, 0x3c0, 0x3a3, 0x3c3, 0xb5, 0x3c4,
    0x3a6, 0x398, 0x3a9, 0x3b4, 0x221e, 0x3c6, 0x3b5, 0x2229,
    0x2261, 0xb1, 0x2265, 0x2264, 0x2320, 0x2321, 0xf7, 0x2248,
    0xb0, 0x2219, 0xb7, 0x221a, 0x207f, 0xb2, 0x25a0, 0xa0,
};

std::string textOf(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Absolute reads that never move the stream and give 0 past its end, whatever its kind.
class Probe {
public:
    explicit Probe(ByteInputStream& stream)
        : m_stream(stream)
    {
        const detail::PositionGuard keep(stream);
        stream.seek(0);
        m_length = stream.remaining();
    }
    std::int64_t length() const { return m_length; }
    std::uint64_t valueAt(std::int64_t at, int width)
    {
        if (at < 0 || at + width > m_length)
            return 0;
        std::uint8_t bytes[8] = {};
        auto window = m_stream.subStream(at, width);
        const std::size_t got = window->read(std::span(bytes, static_cast<std::size_t>(width)));
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < got; ++i)
            value |= std::uint64_t(bytes[i]) << (8 * i);
        return value;
    }
    std::uint32_t u32At(std::int64_t at) { return static_cast<std::uint32_t>(valueAt(at, 4)); }
    SharedBytes bytesAt(std::int64_t at, std::int64_t n) { return m_stream.subStream(at, n)->toBytes(); }

private:
    ByteInputStream& m_stream;
    std::int64_t m_length = 0;
};

std::string decodeName(std::span<const std::uint8_t> raw)
{
    if (detail::isValidUtf8(raw))
        return textOf(raw);
    return detail::cp437Text(raw);
}

// Calls `visit(id, field)` for each extra field while more than 3 bytes are left.
template <typename Visit>
void forEachExtraField(const SharedBytes& extra, Visit&& visit)
{
    std::size_t at = 0;
    while (extra.size() - at > 3) {
        const std::uint16_t id = static_cast<std::uint16_t>(extra.data()[at] | extra.data()[at + 1] << 8);
        const std::uint16_t size = static_cast<std::uint16_t>(extra.data()[at + 2] | extra.data()[at + 3] << 8);
        at += 4;
        const SharedBytes field = extra.slice(at, size);
        at += field.size();
        if (!visit(id, field))
            return;
    }
}

std::uint64_t littleEndian(const std::uint8_t* p, int width)
{
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= std::uint64_t(p[i]) << (8 * i);
    return value;
}

std::optional<std::int64_t> extendedTimestamp(const SharedBytes& extra)
{
    std::optional<std::int64_t> time;
    forEachExtraField(extra, [&](std::uint16_t id, const SharedBytes& field) {
        if (id != 0x5455 || field.size() <= 4)
            return true;
        if ((field.data()[0] & 1) == 0)
            return false;
        time = static_cast<std::int64_t>(littleEndian(field.data() + 1, 4));
        return false;
    });
    return time;
}

class DirectoryReader {
public:
    DirectoryReader(ByteInputStream& stream, ZipArchive& archive, bool strict)
        : m_stream(stream)
        , m_probe(stream)
        , m_archive(archive)
        , m_strict(strict)
    {
    }

    void run()
    {
        const detail::PositionGuard keep(m_stream);
        m_info.endRecordOffset = findEndRecord(m_stream);
        if (m_info.endRecordOffset < 0)
            return;
        readEndRecords();
        relocate();
        walk();
    }

private:
    void readEndRecords()
    {
        const std::int64_t end = m_info.endRecordOffset;
        m_info.totalEntries = static_cast<std::int64_t>(m_probe.valueAt(end + 10, 2));
        m_info.directorySize = static_cast<std::int64_t>(m_probe.valueAt(end + 12, 4));
        m_info.directoryOffset = static_cast<std::int64_t>(m_probe.valueAt(end + 16, 4));
        if (end - 20 < 0 || m_probe.u32At(end - 20) != kZip64LocatorSignature)
            return;
        m_hasLocator = true;
        auto offset = static_cast<std::int64_t>(m_probe.valueAt(end - 20 + 8, 8));
        if (offset >= 0 && offset < end - 76 && m_probe.u32At(offset) != kZip64EndSignature
            && m_probe.u32At(end - 76) == kZip64EndSignature)
            offset = end - 76;
        if (offset < 0 || m_probe.u32At(offset) != kZip64EndSignature)
            throw CodecFormatException("Invalid zip64 end of central directory offset");
        if (m_probe.length() - offset >= 56) {
            m_info.totalEntries = static_cast<std::int64_t>(m_probe.valueAt(offset + 32, 8));
            m_info.directorySize = static_cast<std::int64_t>(m_probe.valueAt(offset + 40, 8));
            m_info.directoryOffset = static_cast<std::int64_t>(m_probe.valueAt(offset + 48, 8));
        }
    }

    void relocate()
    {
        const std::int64_t recorded = m_info.directoryOffset;
        const std::int64_t expected = m_info.endRecordOffset - (m_hasLocator ? 76 : 0) - m_info.directorySize;
        if (expected < 0 || expected == recorded)
            return;
        if (m_probe.u32At(expected) != kCentralSignature)
            return;
        if (expected > recorded && m_probe.u32At(recorded) != kCentralSignature) {
            m_info.directoryOffset = expected;
            m_adjustment = expected - recorded;
        }
    }

    void walk()
    {
        const std::int64_t offset = m_info.directoryOffset;
        const std::int64_t size = m_info.directorySize;
        if (offset < 0 || size < 0 || m_info.endRecordOffset < offset)
            return;
        std::unique_ptr<ByteInputStream> window;
        const auto capacity = static_cast<std::size_t>(std::min<std::int64_t>(size, 1024));
        if (auto* file = dynamic_cast<FileInputStream*>(&m_stream))
            window = file->windowWithOwnReader(offset, size, capacity);
        else
            window = m_stream.subStream(offset, size);
        while (window->remaining() > 0) {
            if (window->remaining() < 46 || window->peekStream(4)->readUint32LE() != kCentralSignature)
                break;
            CentralRecord record = readCentralHeader(*window);
            readLocalHeader(record);
            m_archive.add(entryOf(record));
        }
    }

    CentralRecord readCentralHeader(ByteInputStream& in)
    {
        CentralRecord record;
        in.skip(4);
        record.versionMadeBy = in.readUint16LE();
        in.skip(2);
        record.flags = in.readUint16LE();
        in.skip(2);
        record.dosTime = in.readUint16LE();
        record.dosDate = in.readUint16LE();
        record.crc32 = in.readUint32LE();
        record.compressedSize = in.readUint32LE();
        record.uncompressedSize = in.readUint32LE();
        const std::uint16_t nameLength = in.readUint16LE();
        const std::uint16_t extraLength = in.readUint16LE();
        const std::uint16_t commentLength = in.readUint16LE();
        record.diskNumberStart = in.readUint16LE();
        in.skip(2);
        record.externalAttributes = in.readUint32LE();
        record.localHeaderOffset = in.readUint32LE();
        if (m_strict && in.remaining() < std::int64_t(nameLength) + extraLength + commentLength)
            throw CodecFormatException("zip: central directory header is damaged");
        record.rawName = in.readStream(nameLength)->toBytes();
        record.extra = in.readStream(extraLength)->toBytes();
        in.skip(commentLength);
        record.name = decodeName(record.rawName);

        forEachExtraField(record.extra, [&](std::uint16_t id, const SharedBytes& field) {
            if (id == 0x0001) {
                std::size_t at = 0;
                const auto take8 = [&](std::int64_t& value) {
                    if (value == 0xFFFFFFFF && field.size() - at >= 8) {
                        value = static_cast<std::int64_t>(littleEndian(field.data() + at, 8));
                        at += 8;
                    }
                };
                take8(record.uncompressedSize);
                take8(record.compressedSize);
                take8(record.localHeaderOffset);
                if (record.diskNumberStart == 0xFFFF && field.size() - at >= 4)
                    record.diskNumberStart = static_cast<std::uint32_t>(littleEndian(field.data() + at, 4));
            } else if (id == 0x7075 && field.size() > 4 && field.data()[0] == 1) {
                const auto crc = static_cast<std::uint32_t>(littleEndian(field.data() + 1, 4));
                const SharedBytes text = field.slice(5);
                if (crc == updateCrc32(record.rawName) && !text.empty() && detail::isValidUtf8(text))
                    m_unicodeName = textOf(text);
            }
            return true;
        });
        if (m_unicodeName) {
            record.name = *m_unicodeName;
        }

        if (m_adjustment != 0) {
            const int plain = probeLocal(record.localHeaderOffset, record.rawName);
            const int adjusted = probeLocal(record.localHeaderOffset + m_adjustment, record.rawName);
            if (adjusted >= plain)
                record.localHeaderOffset += m_adjustment;
            else if (m_strict)
                throw CodecFormatException("zip: central directory is damaged");
        }
        return record;
    }

    int probeLocal(std::int64_t at, const SharedBytes& rawName)
    {
        if (at < 0 || m_probe.length() - at < 30 || m_probe.u32At(at) != kLocalSignature)
            return 0;
        const auto nameLength = static_cast<std::size_t>(m_probe.valueAt(at + 26, 2));
        if (nameLength != rawName.size())
            return 1;
        const SharedBytes local = m_probe.bytesAt(at + 30, static_cast<std::int64_t>(nameLength));
        return std::equal(local.span().begin(), local.span().end(), rawName.span().begin(), rawName.span().end()) ? 2 : 1;
    }

    void readLocalHeader(CentralRecord& record)
    {
        auto data = std::make_shared<ZipEntryData>();
        data->name = record.name;
        data->crc32 = record.crc32;
        data->centralCrc32 = record.crc32;
        data->compressedSize = record.compressedSize;
        data->uncompressedSize = record.uncompressedSize;
        data->dosTime = record.dosTime;
        data->dosDate = record.dosDate;
        data->flags = record.flags;
        record.data = data;
        const std::int64_t at = record.localHeaderOffset;
        if (at < 0 || m_probe.length() - at < 30 || m_probe.u32At(at) != kLocalSignature) {
            if (m_strict)
                throw CodecFormatException("zip: local header of " + record.name + " is damaged");
            m_unicodeName.reset();
            return;
        }
        const detail::PositionGuard keep(m_stream);
        data->localHeaderOffset = at;
        m_stream.seek(at + 4);
        ByteInputStream& in = m_stream;
        in.skip(2);
        data->flags = in.readUint16LE();
        std::uint16_t methodNumber = in.readUint16LE();
        data->dosTime = in.readUint16LE();
        data->dosDate = in.readUint16LE();
        in.skip(12);
        const std::uint16_t nameLength = in.readUint16LE();
        const std::uint16_t extraLength = in.readUint16LE();
        if (m_strict && in.remaining() < std::int64_t(nameLength) + extraLength)
            throw CodecFormatException("zip: local header of " + record.name + " is damaged");
        in.skip(nameLength);
        data->localExtra = in.readStream(extraLength)->toBytes();
        data->encryption = (data->flags & 1) ? EncryptionMode::zipCrypto : EncryptionMode::none;
        if (m_strict && (data->compressedSize < 0 || data->uncompressedSize < 0 || data->compressedSize > in.remaining()))
            throw CodecFormatException("zip: content of " + record.name + " is truncated");
        data->dataOffset = in.position();
        data->rawData = in.readStream(std::max<std::int64_t>(data->compressedSize, 0));

        if (data->encryption != EncryptionMode::none && data->localExtra.size() > 2) {
            std::size_t p = 0;
            const SharedBytes& extra = data->localExtra;
            while (extra.size() - p >= 4) {
                const auto id = static_cast<std::uint16_t>(littleEndian(extra.data() + p, 2));
                const auto size = static_cast<std::size_t>(littleEndian(extra.data() + p + 2, 2));
                p += 4;
                if (size > extra.size() - p)
                    break;
                if (id == 0x9901 && size >= 7) {
                    AesEntryInfo aes;
                    aes.vendorVersion = static_cast<int>(littleEndian(extra.data() + p, 2));
                    aes.strength = extra.data()[p + 4];
                    aes.actualMethod = static_cast<std::uint16_t>(littleEndian(extra.data() + p + 5, 2));
                    data->aes = aes;
                    data->encryption = EncryptionMode::aes;
                    methodNumber = aes.actualMethod;
                }
                p += size;
            }
        }
        const auto method = compressionMethodOf(methodNumber);
        data->method = method.value_or(CompressionMethod::none);
        if (!method)
            data->unknownMethod = methodNumber;

        if ((data->flags & 0x0008) && in.remaining() >= 12)
            readDescriptor(in, record, *data, m_strict);
        else if ((data->flags & 0x0008) && m_strict)
            throw CodecFormatException("zip: data descriptor of " + record.name + " is damaged");
        if (m_unicodeName) {
            data->name = *m_unicodeName;
            m_unicodeName.reset();
        }
    }

    static void readDescriptor(ByteInputStream& in, const CentralRecord& record, ZipEntryData& data, bool strict)
    {
        bool eightByteSizes = false;
        forEachExtraField(data.localExtra, [&](std::uint16_t id, const SharedBytes&) {
            eightByteSizes = eightByteSizes || id == 0x0001;
            return true;
        });
        const int width = eightByteSizes ? 8 : 4;
        const std::uint32_t first = in.readUint32LE();
        bool signature = first == kDescriptorSignature;
        if (signature && first == record.crc32 && in.remaining() >= 2 * width) {
            auto sizes = in.peekStream(2 * width);
            const std::uint64_t compressed = width == 8 ? sizes->readUint64LE() : sizes->readUint32LE();
            const std::uint64_t uncompressed = width == 8 ? sizes->readUint64LE() : sizes->readUint32LE();
            if (compressed == static_cast<std::uint64_t>(record.compressedSize)
                && uncompressed == static_cast<std::uint64_t>(record.uncompressedSize))
                signature = false;
        }
        if (strict && in.remaining() < 2 * width + (signature ? 4 : 0))
            throw CodecFormatException("zip: data descriptor of " + data.name + " is damaged");
        const std::uint32_t crc = signature ? in.readUint32LE() : first;
        const auto compressed = static_cast<std::int64_t>(width == 8 ? in.readUint64LE() : in.readUint32LE());
        const auto uncompressed = static_cast<std::int64_t>(width == 8 ? in.readUint64LE() : in.readUint32LE());
        if (record.crc32 == 0)
            data.crc32 = crc;
        if (record.compressedSize == 0)
            data.compressedSize = compressed;
        if (record.uncompressedSize == 0)
            data.uncompressedSize = uncompressed;
    }

    ArchiveEntry entryOf(CentralRecord& record)
    {
        ArchiveEntry entry;
        ZipEntryData& data = *record.data;
        entry.name = data.name;
        const int host = record.versionMadeBy >> 8;
        const std::uint32_t high = record.externalAttributes >> 16;
        const bool directory = (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\'))
            || (host == 0 && (record.externalAttributes & 0x10)) || (host == 3 && (high & 0xF000) == 0x4000);
        if (directory) {
            entry.mode = 0755;
            entry.isFile = false;
            entry.size = 0;
        } else {
            entry.mode = 0644;
            entry.size = data.uncompressedSize;
            entry.content = record.data;
            entry.requestedMethod = data.method;
        }
        if (high != 0)
            entry.mode = high;
        if (!directory && host == 3 && (entry.mode & 0xF000) == 0xA000) {
            // The target is decoded while listing, so its size is checked first.
            if (data.uncompressedSize < 0 || data.uncompressedSize > kMaxLinkTargetBytes)
                throw SizeLimitException("zip: the link target of " + entry.name + " is longer than "
                                         + std::to_string(kMaxLinkTargetBytes) + " bytes");
            const SharedBytes target = entryData(data, true)->toBytes();
            entry.symlinkTarget = decodeTarget(target);
        }
        if (!(data.aes && data.aes->vendorVersion == 2))
            entry.crc32 = data.crc32;
        entry.modificationTime = extendedTimestamp(data.localExtra);
        if (!entry.modificationTime)
            entry.modificationTime = extendedTimestamp(record.extra);
        if (!entry.modificationTime)
            entry.modificationTime = timeFromDos(data.dosDate, data.dosTime);
        return entry;
    }

    static std::string decodeTarget(const SharedBytes& bytes)
    {
        if (detail::isValidUtf8(bytes))
            return textOf(bytes);
        std::string text;
        for (const std::uint8_t byte : bytes.span())
            detail::appendUtf8(text, byte);
        return text;
    }

    ByteInputStream& m_stream;
    Probe m_probe;
    ZipArchive& m_archive;
    ZipDirectoryInfo m_info;
    bool m_strict;
    bool m_hasLocator = false;
    std::int64_t m_adjustment = 0;
    std::optional<std::string> m_unicodeName;
};

}  // namespace

std::string detail::cp437Text(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes)
        appendUtf8(text, byte < 128 ? char32_t(byte) : kCp437High[byte - 128]);
    return text;
}

void ZipArchive::add(ArchiveEntry entry)
{
    const auto found = m_index.find(entry.name);
    if (found != m_index.end()) {
        m_entries[found->second] = std::move(entry);
        return;
    }
    m_index.emplace(entry.name, m_entries.size());
    m_entries.push_back(std::move(entry));
}

ArchiveEntry* ZipArchive::find(const std::string& name)
{
    const auto found = m_index.find(name);
    return found == m_index.end() ? nullptr : &m_entries[found->second];
}

std::int64_t findEndRecord(ByteInputStream& stream)
{
    Probe probe(stream);
    const std::int64_t length = probe.length();
    if (length < 22)
        return -1;
    std::int64_t candidate = -1;
    std::int64_t windowSize = 1024;
    std::int64_t windowEnd = length - 18;
    while (true) {
        const std::int64_t windowStart = std::max<std::int64_t>(windowEnd - windowSize, 0);
        const SharedBytes window = probe.bytesAt(windowStart, windowEnd - windowStart);
        const std::uint8_t* bytes = window.data();
        for (std::int64_t at = static_cast<std::int64_t>(window.size()) - 4; at >= 0; --at) {
            if (bytes[at] != 0x50 || bytes[at + 1] != 0x4B || bytes[at + 2] != 0x05 || bytes[at + 3] != 0x06)
                continue;
            const std::int64_t offset = windowStart + at;
            if (candidate < 0)
                candidate = offset;
            if (offset + 22 + static_cast<std::int64_t>(probe.valueAt(offset + 20, 2)) == length)
                return offset;
        }
        if (windowStart == 0)
            break;
        if (windowStart <= length - kCommentReach) {
            if (candidate >= 0)
                return candidate;
            windowSize = std::min<std::int64_t>(windowSize * 2, 65536);
        }
        windowEnd = windowStart + 3;
    }
    return candidate;
}

void requireSeparateEntries(const ZipArchive& archive)
{
    struct Span {
        std::int64_t start;
        std::int64_t end;
        const std::string* name;
    };
    std::vector<Span> spans;
    for (const ArchiveEntry& entry : archive.entries()) {
        const ZipEntryData* data = entry.zipData();
        if (!data || !data->rawData || data->localHeaderOffset < 0)
            continue;
        const std::int64_t end = data->dataOffset + std::max<std::int64_t>(data->rawData->remaining(), 0);
        spans.push_back({data->localHeaderOffset, end, &entry.name});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    // The span reaching furthest so far, which a later start must not fall inside.
    const Span* reach = nullptr;
    for (const Span& span : spans) {
        if (reach && span.start < reach->end)
            throw CodecFormatException("zip: " + *reach->name + " and " + *span.name + " share stored bytes");
        if (!reach || span.end > reach->end)
            reach = &span;
    }
}

ZipArchive listZipArchive(ByteInputStream& stream, bool strict)
{
    ZipArchive archive;
    DirectoryReader reader(stream, archive, strict);
    runChecked("zip", false, strict, [&] {
        reader.run();
        return true;
    });
    return archive;
}

}  // namespace codecs
