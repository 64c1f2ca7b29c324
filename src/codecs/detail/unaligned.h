#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace codecs::detail {

// Little-endian loads from any address.
inline std::uint32_t loadLE32(const std::uint8_t* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    return value;
}

inline std::uint64_t loadLE64(const std::uint8_t* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    return value;
}

}  // namespace codecs::detail
