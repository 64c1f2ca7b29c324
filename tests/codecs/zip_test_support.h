#pragma once

#include "test_bytes.h"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace codecs::test {

// A private temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);
std::string sha256Hex(std::span<const std::uint8_t> bytes);

// Sets TZ for this process and the peers it starts; the old value comes back at the end of scope.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone);
    ~TimeZoneScope();

private:
    std::string m_old;
    bool m_hadOld = false;
};

// Little-endian record assembly for archives made by hand.
class RecordBytes {
public:
    RecordBytes& u16(std::uint32_t value);
    RecordBytes& u32(std::uint32_t value);
    RecordBytes& u64(std::uint64_t value);
    RecordBytes& raw(std::span<const std::uint8_t> bytes);
    RecordBytes& text(const std::string& text);
    const Bytes& bytes() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }

private:
    Bytes m_bytes;
};

// A stored-entry archive assembled by hand, for layouts no tool writes.
struct HandEntry {
    std::string name;
    Bytes data;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::optional<std::uint32_t> crc;
    Bytes localExtra;
    Bytes centralExtra;
    std::uint16_t versionMadeBy = 20;
    std::uint32_t externalAttributes = 0;
    // Written after the data when flag bit 3 is set.
    Bytes descriptor;
    // Sizes as the headers give them; the data's size when absent.
    std::optional<std::uint32_t> compressedSize;
    std::optional<std::uint32_t> uncompressedSize;
};
HandEntry handEntry(std::string name, Bytes data = {});
Bytes handArchive(const std::vector<HandEntry>& entries, const std::string& comment = {});

}  // namespace codecs::test
