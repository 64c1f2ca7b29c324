#include "codecs/detail/unaligned.h"
#include "codecs/checksums.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace codecs {

using detail::loadLE32;
using detail::loadLE64;

namespace {

using Crc32Rows = std::array<std::array<std::uint32_t, 256>, 32>;
using Crc64Rows = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr std::array<std::uint32_t, 256> makeCrc32Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
        table[i] = value;
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> makeCrc64Table()
{
    std::array<std::uint64_t, 256> table{};
    for (std::uint64_t i = 0; i < 256; ++i) {
        std::uint64_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ (0xC96C5795D7870F42ull & (0ull - (value & 1u)));
        table[i] = value;
    }
    return table;
}

// Row k maps a byte to its effect k bytes further on: row k entry i is row k-1 entry i advanced
// by one zero byte.
template <typename Rows, typename Row>
constexpr Rows makeSlicingRows(const Row& first)
{
    Rows rows{};
    rows[0] = first;
    for (std::size_t k = 1; k < rows.size(); ++k)
        for (std::size_t i = 0; i < 256; ++i)
            rows[k][i] = (rows[k - 1][i] >> 8) ^ first[rows[k - 1][i] & 0xFF];
    return rows;
}

constexpr auto kCrc32Table = makeCrc32Table();
constexpr Crc32Rows kCrc32Rows = makeSlicingRows<Crc32Rows>(kCrc32Table);
constexpr Crc64Rows kCrc64Rows = makeSlicingRows<Crc64Rows>(makeCrc64Table());

inline void store64(std::uint8_t* p, std::uint64_t value)
{
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    std::memcpy(p, &value, 8);
}

// The byte-wise loop on the inverted value, eight bytes per round while eight remain.
inline std::uint32_t crc32Bytes(const std::uint8_t* p, std::size_t n, std::uint32_t value)
{
    const auto step = [&](std::uint8_t byte) { value = kCrc32Table[(value ^ byte) & 0xFF] ^ (value >> 8); };
    while (n >= 8) {
        step(p[0]);
        step(p[1]);
        step(p[2]);
        step(p[3]);
        step(p[4]);
        step(p[5]);
        step(p[6]);
        step(p[7]);
        p += 8;
        n -= 8;
    }
    while (n--)
        step(*p++);
    return value;
}

// Slicing by 32: each 32-byte block is folded with one table row per byte position.
std::uint32_t crc32Slicing(const std::uint8_t* p, std::size_t n, std::uint32_t value)
{
    while (n >= 32) {
        std::uint32_t words[8];
        for (int w = 0; w < 8; ++w)
            words[w] = loadLE32(p + 4 * w);
        words[0] ^= value;
        std::uint32_t next = 0;
        for (int w = 0; w < 8; ++w) {
            const std::uint32_t word = words[w];
            const int row = 31 - 4 * w;
            next ^= kCrc32Rows[row][word & 0xFF] ^ kCrc32Rows[row - 1][(word >> 8) & 0xFF]
                ^ kCrc32Rows[row - 2][(word >> 16) & 0xFF] ^ kCrc32Rows[row - 3][word >> 24];
        }
        value = next;
        p += 32;
        n -= 32;
    }
    return crc32Bytes(p, n, value);
}

// The table-free folding method for long inputs: five 64-bit lanes carry the polynomial
// remainders forward 32 bytes per round; the last 41..72 bytes, with the lanes folded in, go
// through the byte-wise loop.
std::uint32_t crc32Folding(const std::uint8_t* p, std::size_t n, std::uint32_t crc)
{
    std::uint64_t a = crc ^ 0xFFFFFFFFu;
    std::uint64_t b = 0;
    std::uint64_t c1 = 0;
    std::uint64_t c2 = 0;
    std::uint64_t c3 = 0;
    std::size_t pos = 0;
    while (pos + 72 < n) {
        a ^= loadLE64(p + pos);
        b ^= loadLE64(p + pos + 8);
        const std::uint64_t t = loadLE64(p + pos + 16) ^ c1 ^ (a << 17) ^ (a << 55);
        const std::uint64_t u = loadLE64(p + pos + 24) ^ c2 ^ (a >> 47) ^ (a >> 9) ^ (a << 19) ^ (b << 17) ^ (b << 55);
        pos += 32;
        c2 = (u >> 45) ^ (u << 44) ^ (t >> 20);
        c1 = (t >> 45) ^ (t << 44) ^ (b >> 20) ^ (u >> 47) ^ (u >> 9) ^ (u << 19);
        const std::uint64_t nextA = (a >> 45) ^ (a << 44) ^ c3 ^ (b >> 47) ^ (b >> 9) ^ (b << 19) ^ (t << 17) ^ (t << 55);
        c3 = u >> 20;
        b = (b >> 45) ^ (b << 44) ^ (a >> 20) ^ (t >> 47) ^ (t >> 9) ^ (t << 19) ^ (u << 17) ^ (u << 55);
        a = nextA;
    }
    const std::size_t rest = n - pos;
    std::uint8_t tail[72] = {};
    std::memcpy(tail, p + pos, rest);
    const std::uint64_t lanes[5] = {a, b, c1, c2, c3};
    for (int k = 0; k < 5; ++k)
        store64(tail + 8 * k, loadLE64(tail + 8 * k) ^ lanes[k]);
    return ~crc32Bytes(tail, rest, 0);
}


// Slicing by 8 on the register (the inverted value).
std::uint64_t crc64Slicing(const std::uint8_t* p, std::size_t n, std::uint64_t value)
{
    while (n >= 8) {
        value ^= loadLE64(p);
        value = kCrc64Rows[7][value & 0xFF] ^ kCrc64Rows[6][(value >> 8) & 0xFF]
            ^ kCrc64Rows[5][(value >> 16) & 0xFF] ^ kCrc64Rows[4][(value >> 24) & 0xFF]
            ^ kCrc64Rows[3][(value >> 32) & 0xFF] ^ kCrc64Rows[2][(value >> 40) & 0xFF]
            ^ kCrc64Rows[1][(value >> 48) & 0xFF] ^ kCrc64Rows[0][value >> 56];
        p += 8;
        n -= 8;
    }
    while (n--)
        value = kCrc64Rows[0][(value ^ *p++) & 0xFF] ^ (value >> 8);
    return value;
}

#if defined(__x86_64__)

// Folding with carry-less multiplication. In the bit-reflected order of this CRC a 16-byte block
// read little-endian holds a polynomial of degree below 128 whose highest coefficients are in its
// low half. Moving such a block D bits further on multiplies it by x^D; modulo the CRC
// polynomial P that is its high-degree half times (x^(D+64) mod P) plus its low-degree half times
// (x^D mod P), two 64 x 64 products that fit in 128 bits. A carry-less product of two reflected
// values comes out multiplied by x once more, so the constants are taken one power lower.
constexpr std::uint64_t kCrc64Polynomial = 0x42F0E1EBA9EA3693ull;  // x^64 implied
constexpr std::size_t kCrc64FoldFrom = 128;

// x^power mod P, in reflected bit order.
constexpr std::uint64_t reflectedPowerModP(unsigned power)
{
    std::uint64_t r = 1;
    for (unsigned i = 0; i < power; ++i)
        r = (r << 1) ^ ((r >> 63) ? kCrc64Polynomial : 0);
    std::uint64_t reflected = 0;
    for (int bit = 0; bit < 64; ++bit)
        reflected |= ((r >> bit) & 1) << (63 - bit);
    return reflected;
}

// The constants for moving a block D bits on: {for the low half, for the high half}.
struct FoldConstants {
    std::uint64_t low;
    std::uint64_t high;
};
constexpr FoldConstants foldBy(unsigned bits) { return {reflectedPowerModP(bits + 63), reflectedPowerModP(bits - 1)}; }

constexpr FoldConstants kFold128 = foldBy(128);
constexpr FoldConstants kFold256 = foldBy(256);
constexpr FoldConstants kFold384 = foldBy(384);
constexpr FoldConstants kFold512 = foldBy(512);

bool hasCarrylessMultiply()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i block, __m128i constants)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00), _mm_clmulepi64_si128(block, constants, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i constantsOf(const FoldConstants& k)
{
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

// n is at least 64. Four blocks are carried 64 bytes on per round, then folded into one, whose
// remainder the byte tables finish together with the last bytes.
__attribute__((target("pclmul,sse4.1"))) std::uint64_t crc64Folded(const std::uint8_t* p, std::size_t n,
                                                                     std::uint64_t value)
{
    auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    __m128i a = _mm_xor_si128(load(p), _mm_set_epi64x(0, static_cast<long long>(value)));
    __m128i b = load(p + 16);
    __m128i c = load(p + 32);
    __m128i d = load(p + 48);
    p += 64;
    n -= 64;
    const __m128i by512 = constantsOf(kFold512);
    while (n >= 64) {
        a = _mm_xor_si128(fold(a, by512), load(p));
        b = _mm_xor_si128(fold(b, by512), load(p + 16));
        c = _mm_xor_si128(fold(c, by512), load(p + 32));
        d = _mm_xor_si128(fold(d, by512), load(p + 48));
        p += 64;
        n -= 64;
    }
    __m128i folded = _mm_xor_si128(_mm_xor_si128(fold(a, constantsOf(kFold384)), fold(b, constantsOf(kFold256))),
                                   _mm_xor_si128(fold(c, constantsOf(kFold128)), d));
    const __m128i by128 = constantsOf(kFold128);
    while (n >= 16) {
        folded = _mm_xor_si128(fold(folded, by128), load(p));
        p += 16;
        n -= 16;
    }
    std::uint8_t block[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), folded);
    return crc64Slicing(p, n, crc64Slicing(block, 16, 0));
}

#endif

}  // namespace

namespace detail {

constexpr std::array<std::uint32_t, 256> makeBzip2CrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            value = (value << 1) ^ (0x04C11DB7u & (0u - (value >> 31)));
        table[i] = value;
    }
    return table;
}

constinit const std::array<std::uint32_t, 256> kBzip2CrcTable = makeBzip2CrcTable();

}  // namespace detail

std::uint32_t updateCrc32(std::span<const std::uint8_t> data, std::uint32_t crc)
{
    const std::size_t n = data.size();
    if (n < 32)
        return ~crc32Bytes(data.data(), n, ~crc);
    if (n <= 72)
        return ~crc32Slicing(data.data(), n, ~crc);
    return crc32Folding(data.data(), n, crc);
}

std::uint64_t updateCrc64(std::span<const std::uint8_t> data, std::uint64_t crc)
{
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
#if defined(__x86_64__)
    if (n >= kCrc64FoldFrom && hasCarrylessMultiply())
        return ~crc64Folded(p, n, ~crc);
#endif
    return ~crc64Slicing(p, n, ~crc);
}

std::array<std::uint8_t, 8> Crc64Check::bytes() const
{
    std::array<std::uint8_t, 8> out{};
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(m_value >> (8 * i));
    return out;
}

// SHA-256 -----------------------------------------------------------------------------------

namespace {

constexpr std::array<std::uint32_t, 64> kSha256Rounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kSha256Initial = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Sha256Check::reset()
{
    m_state = kSha256Initial;
    m_buffered = 0;
    m_totalBytes = 0;
}

void Sha256Check::update(std::span<const std::uint8_t> data)
{
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    m_totalBytes += n;
    if (m_buffered) {
        const std::size_t take = std::min(n, 64 - m_buffered);
        std::memcpy(m_buffer.data() + m_buffered, p, take);
        m_buffered += take;
        p += take;
        n -= take;
        if (m_buffered < 64)
            return;
        compress(m_buffer.data());
        m_buffered = 0;
    }
    while (n >= 64) {
        compress(p);
        p += 64;
        n -= 64;
    }
    if (n) {
        std::memcpy(m_buffer.data(), p, n);
        m_buffered = n;
    }
}

Sha256Check::Digest Sha256Check::finish()
{
    std::uint8_t last[128] = {};
    const std::size_t size = m_buffered > 55 ? 128 : 64;
    std::memcpy(last, m_buffer.data(), m_buffered);
    last[m_buffered] = 0x80;
    const std::uint64_t bits = m_totalBytes * 8;
    for (int i = 0; i < 8; ++i)
        last[size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t offset = 0; offset < size; offset += 64)
        compress(last + offset);

    Digest digest{};
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(m_state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(m_state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(m_state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(m_state[i]);
    }
    reset();
    return digest;
}

void Sha256Check::compress(const std::uint8_t* block)
{
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16)
            | (std::uint32_t(block[4 * i + 2]) << 8) | std::uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    std::uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choose + kSha256Rounds[i] + w[i];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

std::uint8_t xzCheckId(XZCheck check)
{
    switch (check) {
    case XZCheck::None:
        return 0;
    case XZCheck::Crc32:
        return 1;
    case XZCheck::Crc64:
        return 4;
    case XZCheck::Sha256:
        return 10;
    }
    return 0;
}

std::size_t xzCheckSize(XZCheck check)
{
    switch (check) {
    case XZCheck::None:
        return 0;
    case XZCheck::Crc32:
        return 4;
    case XZCheck::Crc64:
        return 8;
    case XZCheck::Sha256:
        return 32;
    }
    return 0;
}

}  // namespace codecs
