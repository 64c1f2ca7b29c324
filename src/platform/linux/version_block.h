#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

// The version resource as the backends serve it: a flat list of sub-block paths
// ("\VarFileInfo\Translation", "\StringFileInfo\040904b0\OriginalFilename") and
// their values. A binary value reports its length in bytes, a text value in UTF-16
// units with its terminating NUL, as the Windows resource does.
//
// Layout: "VQVB", total size, count (u32 each), then per value: key length in
// units (u16), key units, reported length (u32), byte count (u32), bytes. Nothing
// is aligned; readers copy.
struct VersionValue {
    std::u16string key;
    std::vector<std::uint8_t> bytes;
    std::uint32_t reportedLength = 0;
};

inline VersionValue versionText(std::u16string key, const std::u16string& text)
{
    VersionValue value{std::move(key), {}, static_cast<std::uint32_t>(text.size() + 1)};
    value.bytes.resize((text.size() + 1) * sizeof(char16_t));
    std::memcpy(value.bytes.data(), text.c_str(), value.bytes.size());
    return value;
}

inline VersionValue versionBinary(std::u16string key, std::vector<std::uint8_t> bytes)
{
    const auto length = static_cast<std::uint32_t>(bytes.size());
    return VersionValue{std::move(key), std::move(bytes), length};
}

inline std::vector<std::uint8_t> buildVersionBlock(const std::vector<VersionValue>& values)
{
    std::vector<std::uint8_t> block(12);
    const auto put = [&block](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        block.insert(block.end(), bytes, bytes + size);
    };
    for (const VersionValue& value : values) {
        const auto keyUnits = static_cast<std::uint16_t>(value.key.size());
        const auto byteCount = static_cast<std::uint32_t>(value.bytes.size());
        put(&keyUnits, 2);
        put(value.key.data(), value.key.size() * sizeof(char16_t));
        put(&value.reportedLength, 4);
        put(&byteCount, 4);
        put(value.bytes.data(), value.bytes.size());
    }
    const auto total = static_cast<std::uint32_t>(block.size());
    const auto count = static_cast<std::uint32_t>(values.size());
    std::memcpy(block.data(), "VQVB", 4);
    std::memcpy(block.data() + 4, &total, 4);
    std::memcpy(block.data() + 8, &count, 4);
    return block;
}

// Finds `subBlock` (ASCII letters compared without case). False when the block is
// malformed or has no such value.
inline bool queryVersionBlock(const void* block, const char16_t* subBlock, const void** value,
                              std::uint32_t* length)
{
    if (!block || !subBlock || !value || !length)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    if (std::memcmp(bytes, "VQVB", 4) != 0)
        return false;
    std::uint32_t total = 0;
    std::uint32_t count = 0;
    std::memcpy(&total, bytes + 4, 4);
    std::memcpy(&count, bytes + 8, 4);
    const std::u16string wanted(subBlock);
    const auto folded = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t keyUnits = 0;
        if (at + 2 > total)
            return false;
        std::memcpy(&keyUnits, bytes + at, 2);
        at += 2;
        if (at + keyUnits * 2u + 8 > total)
            return false;
        std::u16string key(keyUnits, u'\0');
        std::memcpy(key.data(), bytes + at, keyUnits * 2u);
        at += keyUnits * 2u;
        std::uint32_t reported = 0;
        std::uint32_t byteCount = 0;
        std::memcpy(&reported, bytes + at, 4);
        std::memcpy(&byteCount, bytes + at + 4, 4);
        at += 8;
        if (at + byteCount > total)
            return false;
        bool same = key.size() == wanted.size();
        for (std::size_t k = 0; same && k < key.size(); ++k)
            same = folded(key[k]) == folded(wanted[k]);
        if (same) {
            *value = bytes + at;
            *length = reported;
            return true;
        }
        at += byteCount;
    }
    return false;
}

}  // namespace platform
