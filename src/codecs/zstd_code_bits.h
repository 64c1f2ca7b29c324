#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace codecs {

// Extra bits that follow each literal-length and match-length code in a sequence.
inline constexpr std::array<std::uint8_t, 36> kLiteralLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr std::array<std::uint8_t, 53> kMatchLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

namespace detail {

// The code of every value below N, for codes whose bases start at 0 and grow by 2^extra bits.
template <std::size_t N, std::size_t Codes>
constexpr std::array<std::uint8_t, N> codeTable(const std::array<std::uint8_t, Codes>& extraBits)
{
    std::array<std::uint8_t, N> table{};
    std::size_t code = 0;
    std::uint32_t nextBase = std::uint32_t{1} << extraBits[0];
    for (std::size_t v = 0; v < N; ++v) {
        while (code + 1 < Codes && nextBase <= v)
            nextBase += std::uint32_t{1} << extraBits[++code];
        table[v] = static_cast<std::uint8_t>(code);
    }
    return table;
}

inline constexpr std::array<std::uint8_t, 64> kLiteralLengthCodes = codeTable<64>(kLiteralLengthExtraBits);
inline constexpr std::array<std::uint8_t, 128> kMatchLengthCodes = codeTable<128>(kMatchLengthExtraBits);

}  // namespace detail

// The code of a literal length and of a match length minus 3. Inline: the optimal parser prices
// lengths in its innermost loop.
inline unsigned literalLengthCode(std::uint32_t literalLength)
{
    if (literalLength < 64)
        return detail::kLiteralLengthCodes[literalLength];
    return static_cast<unsigned>(std::bit_width(literalLength)) - 1 + 19;
}

inline unsigned matchLengthCode(std::uint32_t matchLengthMinus3)
{
    if (matchLengthMinus3 < 128)
        return detail::kMatchLengthCodes[matchLengthMinus3];
    return static_cast<unsigned>(std::bit_width(matchLengthMinus3)) - 1 + 36;
}

}  // namespace codecs
