#pragma once

#include "codecs/byte_sink.h"
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace codecs::test {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Deterministic pseudo-random bytes (xorshift64*), the same on every run for a seed.
Bytes randomBytes(std::size_t count, std::uint64_t seed);

// Deterministic English-like text: words, spaces, punctuation and line breaks.
Bytes textBytes(std::size_t count, std::uint64_t seed);

// A downstream that keeps every piece it gets, in order.
class CollectingSink final : public ByteSink {
public:
    void add(std::vector<std::uint8_t> piece) override { pieces.push_back(std::move(piece)); }
    void close() override { ++closeCount; }

    Bytes joined() const;

    std::vector<Bytes> pieces;
    int closeCount = 0;
};

}  // namespace codecs::test
