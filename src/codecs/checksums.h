#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace codecs {

// CRC-32 of zip and XZ (reflected polynomial 0xEDB88320, inverted in and out) of `data`,
// continued from `crc`: chained calls over the parts equal one call over the whole.
std::uint32_t updateCrc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// The archive code's name for the same routine.
inline std::uint32_t crc32Update(std::span<const std::uint8_t> data, std::uint32_t crc = 0)
{
    return updateCrc32(data, crc);
}

// CRC-64 of XZ (ECMA-182, reflected, inverted in and out) of `data`, continued from `crc`.
std::uint64_t updateCrc64(std::span<const std::uint8_t> data, std::uint64_t crc = 0);

namespace detail {
extern const std::array<std::uint32_t, 256> kBzip2CrcTable;
}

// The CRC of bzip2 blocks: polynomial 0x04C11DB7, most significant bit first.
class Bzip2Crc {
public:
    void reset() { m_value = 0xFFFFFFFFu; }
    void update(std::uint8_t byte) { m_value = (m_value << 8) ^ detail::kBzip2CrcTable[(m_value >> 24) ^ byte]; }
    void update(std::uint8_t byte, std::size_t times)
    {
        for (std::size_t i = 0; i < times; ++i)
            update(byte);
    }
    std::uint32_t finalValue() const { return ~m_value; }

private:
    std::uint32_t m_value = 0xFFFFFFFFu;
};

// A running CRC-64 over all data fed to it.
class Crc64Check {
public:
    void update(std::span<const std::uint8_t> data) { m_value = updateCrc64(data, m_value); }
    std::uint64_t value() const { return m_value; }
    // The check field of an XZ block: the value, least significant byte first.
    std::array<std::uint8_t, 8> bytes() const;

private:
    std::uint64_t m_value = 0;
};

// The archive code's name for the same check.
using Crc64Accumulator = Crc64Check;

// Incremental SHA-256.
class Sha256Check {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256Check() { reset(); }

    void update(std::span<const std::uint8_t> data);
    // The digest of everything fed since the last reset; the object starts over afterwards.
    Digest finish();
    void reset();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state{};
    std::array<std::uint8_t, 64> m_buffer{};
    std::size_t m_buffered = 0;
    std::uint64_t m_totalBytes = 0;
};

// The data check of an XZ stream.
enum class XZCheck { None, Crc32, Crc64, Sha256 };

// The check id that the XZ stream flags carry: 0, 1, 4 or 10.
std::uint8_t xzCheckId(XZCheck check);
// Bytes of the check field after each block: 0, 4, 8 or 32.
std::size_t xzCheckSize(XZCheck check);

}  // namespace codecs
