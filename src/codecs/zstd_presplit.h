#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace codecs {

struct ZstdParameters;

// Fingerprints that tell where the statistics of a full block change, so that it can be cut there.
struct BlockPreSplitter {
    std::array<std::uint32_t, 1024> past{};
    std::array<std::uint32_t, 1024> next{};
    std::array<std::uint32_t, 1024> middle{};
    std::uint64_t pastTotal = 0;
    std::uint64_t nextTotal = 0;
};

// The length of the next block at blockStart: the whole min(remaining, blockSize), or less where
// the content changes. Splits only full 128 KiB blocks once the frame has saved 3 bytes.
std::size_t chooseBlockSize(BlockPreSplitter& splitter, const std::uint8_t* buffer, std::size_t blockStart,
                            std::size_t remaining, std::size_t blockSize, const ZstdParameters& parameters,
                            std::int64_t savings);

namespace detail {
std::uint64_t fingerprintDistance(const std::uint32_t* a, std::uint64_t totalA, const std::uint32_t* b,
                                  std::uint64_t totalB, int hashLog);
}  // namespace detail

}  // namespace codecs
