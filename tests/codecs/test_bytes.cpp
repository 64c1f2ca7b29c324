#include "test_bytes.h"

namespace codecs::test {

Bytes randomBytes(std::size_t count, std::uint64_t seed)
{
    Bytes out(count);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& byte : out) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        byte = static_cast<std::uint8_t>((state * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return out;
}

Bytes CollectingSink::joined() const
{
    Bytes out;
    for (const auto& piece : pieces)
        out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

}  // namespace codecs::test
