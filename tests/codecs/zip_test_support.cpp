#include "zip_test_support.h"

#include "codecs/checksums.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace codecs::test {

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vq-zip-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder: " + std::string(std::strerror(errno)));
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256Hex(std::span<const std::uint8_t> bytes)
{
    Sha256Check check;
    check.update(bytes);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : check.finish()) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TimeZoneScope::TimeZoneScope(const char* zone)
{
    if (const char* old = std::getenv("TZ")) {
        m_old = old;
        m_hadOld = true;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
}

TimeZoneScope::~TimeZoneScope()
{
    if (m_hadOld)
        ::setenv("TZ", m_old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

RecordBytes& RecordBytes::u16(std::uint32_t value)
{
    m_bytes.push_back(static_cast<std::uint8_t>(value));
    m_bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    return *this;
}

RecordBytes& RecordBytes::u32(std::uint32_t value)
{
    return u16(value & 0xFFFF).u16(value >> 16);
}

RecordBytes& RecordBytes::u64(std::uint64_t value)
{
    return u32(static_cast<std::uint32_t>(value)).u32(static_cast<std::uint32_t>(value >> 32));
}

RecordBytes& RecordBytes::raw(std::span<const std::uint8_t> bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

RecordBytes& RecordBytes::text(const std::string& text)
{
    return raw(asBytes(text));
}

HandEntry handEntry(std::string name, Bytes data)
{
    HandEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
}

Bytes handArchive(const std::vector<HandEntry>& entries, const std::string& comment)
{
    RecordBytes body;
    RecordBytes central;
    for (const HandEntry& e : entries) {
        const std::uint32_t crc = e.crc.value_or(updateCrc32(e.data));
        const std::uint32_t compressed = e.compressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));
        const std::uint32_t uncompressed = e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));
        const auto offset = static_cast<std::uint32_t>(body.size());
        body.u32(0x04034B50).u16(20).u16(e.flags).u16(e.method).u16(0x6000).u16(0x5A21);
        if (e.flags & 8)
            body.u32(0).u32(0).u32(0);
        else
            body.u32(crc).u32(compressed).u32(uncompressed);
        body.u16(static_cast<std::uint32_t>(e.name.size())).u16(static_cast<std::uint32_t>(e.localExtra.size()));
        body.text(e.name).raw(e.localExtra).raw(e.data).raw(e.descriptor);
        central.u32(0x02014B50).u16(e.versionMadeBy).u16(20).u16(e.flags).u16(e.method).u16(0x6000).u16(0x5A21);
        central.u32(crc).u32(compressed).u32(uncompressed);
        central.u16(static_cast<std::uint32_t>(e.name.size())).u16(static_cast<std::uint32_t>(e.centralExtra.size()));
        central.u16(0).u16(0).u16(0).u32(e.externalAttributes).u32(offset);
        central.text(e.name).raw(e.centralExtra);
    }
    RecordBytes archive;
    archive.raw(body.bytes()).raw(central.bytes());
    archive.u32(0x06054B50).u16(0).u16(0).u16(static_cast<std::uint32_t>(entries.size()));
    archive.u16(static_cast<std::uint32_t>(entries.size())).u32(static_cast<std::uint32_t>(central.size()));
    archive.u32(static_cast<std::uint32_t>(body.size())).u16(static_cast<std::uint32_t>(comment.size())).text(comment);
    return archive.bytes();
}

}  // namespace codecs::test
