#include "codecs/detail/unaligned.h"
#include "codecs/zstd_xxhash.h"

#include <bit>
#include <algorithm>
#include <cstring>

namespace codecs {

using detail::loadLE32;
using detail::loadLE64;
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

std::uint64_t round(std::uint64_t acc, std::uint64_t input)
{
    acc += input * kPrime2;
    acc = std::rotl(acc, 31);
    return acc * kPrime1;
}

std::uint64_t mergeRound(std::uint64_t acc, std::uint64_t lane)
{
    acc ^= round(0, lane);
    return acc * kPrime1 + kPrime4;
}

void stripe(std::uint64_t* lanes, const std::uint8_t* p)
{
    lanes[0] = round(lanes[0], loadLE64(p));
    lanes[1] = round(lanes[1], loadLE64(p + 8));
    lanes[2] = round(lanes[2], loadLE64(p + 16));
    lanes[3] = round(lanes[3], loadLE64(p + 24));
}

}  // namespace

void Xxh64::reset(std::uint64_t seed)
{
    m_seed = seed;
    m_lanes[0] = seed + kPrime1 + kPrime2;
    m_lanes[1] = seed + kPrime2;
    m_lanes[2] = seed;
    m_lanes[3] = seed - kPrime1;
    m_buffered = 0;
    m_total = 0;
}

void Xxh64::update(std::span<const std::uint8_t> data)
{
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    m_total += n;
    if (m_buffered > 0) {
        const std::size_t take = std::min(n, 32 - m_buffered);
        std::memcpy(m_buffer + m_buffered, p, take);
        m_buffered += take;
        p += take;
        n -= take;
        if (m_buffered < 32)
            return;
        stripe(m_lanes, m_buffer);
        m_buffered = 0;
    }
    while (n >= 32) {
        stripe(m_lanes, p);
        p += 32;
        n -= 32;
    }
    if (n > 0) {
        std::memcpy(m_buffer, p, n);
        m_buffered = n;
    }
}

std::uint64_t Xxh64::digest() const
{
    std::uint64_t h;
    if (m_total >= 32) {
        h = std::rotl(m_lanes[0], 1) + std::rotl(m_lanes[1], 7) + std::rotl(m_lanes[2], 12) +
            std::rotl(m_lanes[3], 18);
        for (const std::uint64_t lane : m_lanes)
            h = mergeRound(h, lane);
    } else {
        h = m_seed + kPrime5;
    }
    h += m_total;
    const std::uint8_t* p = m_buffer;
    std::size_t n = m_buffered;
    for (; n >= 8; n -= 8, p += 8) {
        h ^= round(0, loadLE64(p));
        h = std::rotl(h, 27) * kPrime1 + kPrime4;
    }
    if (n >= 4) {
        h ^= std::uint64_t{loadLE32(p)} * kPrime1;
        h = std::rotl(h, 23) * kPrime2 + kPrime3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; --n, ++p) {
        h ^= *p * kPrime5;
        h = std::rotl(h, 11) * kPrime1;
    }
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

std::uint64_t Xxh64::hash(std::span<const std::uint8_t> data, std::uint64_t seed)
{
    Xxh64 state(seed);
    state.update(data);
    return state.digest();
}

}  // namespace codecs
