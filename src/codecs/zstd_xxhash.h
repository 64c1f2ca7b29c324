#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace codecs {

// Incremental 64-bit xxHash (XXH64): the Zstandard content checksum is the low half of its digest.
class Xxh64 {
public:
    explicit Xxh64(std::uint64_t seed = 0) { reset(seed); }

    void reset(std::uint64_t seed = 0);
    void update(std::span<const std::uint8_t> data);
    // The digest of everything so far; the state is left as it was.
    std::uint64_t digest() const;

    static std::uint64_t hash(std::span<const std::uint8_t> data, std::uint64_t seed = 0);

private:
    std::uint64_t m_seed = 0;
    std::uint64_t m_lanes[4] = {};
    std::uint8_t m_buffer[32] = {};
    std::size_t m_buffered = 0;
    std::uint64_t m_total = 0;
};

}  // namespace codecs
