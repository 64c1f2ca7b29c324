#include "codecs/zstd_presplit.h"

#include "codecs/zstd_parameters.h"
#include <algorithm>

namespace codecs {
namespace {

constexpr std::size_t kChunk = 8192;
constexpr std::size_t kFullBlock = 131072;
constexpr std::size_t kSample = 512;

std::uint64_t fingerprint(std::uint32_t* events, const std::uint8_t* p, int rate, int hashLog)
{
    std::fill(events, events + (std::size_t{1} << hashLog), 0u);
    if (hashLog == 8) {
        for (std::size_t i = 0; i < kChunk - 1; i += static_cast<std::size_t>(rate))
            ++events[p[i]];
    } else {
        for (std::size_t i = 0; i < kChunk - 1; i += static_cast<std::size_t>(rate)) {
            const std::uint32_t pair = p[i] + 256u * p[i + 1];
            ++events[(pair * 2654435769u) >> (32 - hashLog)];
        }
    }
    return (kChunk - 1) / static_cast<std::size_t>(rate);
}

bool differ(const std::uint32_t* a, std::uint64_t totalA, const std::uint32_t* b, std::uint64_t totalB,
            int hashLog, int penalty)
{
    const std::uint64_t distance = detail::fingerprintDistance(a, totalA, b, totalB, hashLog);
    return distance >= totalA * totalB * static_cast<std::uint64_t>(14 + penalty) / 16;
}

std::size_t splitByChunks(BlockPreSplitter& s, const std::uint8_t* block, std::size_t size, int rate, int hashLog)
{
    s.pastTotal = fingerprint(s.past.data(), block, rate, hashLog);
    int penalty = 3;
    for (std::size_t pos = kChunk; pos + kChunk <= size; pos += kChunk) {
        s.nextTotal = fingerprint(s.next.data(), block + pos, rate, hashLog);
        if (differ(s.past.data(), s.pastTotal, s.next.data(), s.nextTotal, hashLog, penalty))
            return pos;
        for (std::size_t i = 0; i < (std::size_t{1} << hashLog); ++i)
            s.past[i] += s.next[i];
        s.pastTotal += s.nextTotal;
        penalty = std::max(penalty - 1, 0);
    }
    return size;
}

void countSample(std::uint32_t* counts, const std::uint8_t* p)
{
    std::fill(counts, counts + 256, 0u);
    for (std::size_t i = 0; i < kSample; ++i)
        ++counts[p[i]];
}

std::size_t splitByBorders(BlockPreSplitter& s, const std::uint8_t* block, std::size_t size)
{
    countSample(s.past.data(), block);
    countSample(s.next.data(), block + size - kSample);
    if (!differ(s.past.data(), kSample, s.next.data(), kSample, 8, 0))
        return size;
    countSample(s.middle.data(), block + size / 2 - kSample / 2);
    const std::uint64_t dBegin = detail::fingerprintDistance(s.middle.data(), kSample, s.past.data(), kSample, 8);
    const std::uint64_t dEnd = detail::fingerprintDistance(s.middle.data(), kSample, s.next.data(), kSample, 8);
    const std::uint64_t gap = dBegin > dEnd ? dBegin - dEnd : dEnd - dBegin;
    if (gap < kSample * kSample / 3)
        return size / 2;
    return dEnd < dBegin ? size / 4 : size - size / 4;
}

}  // namespace

namespace detail {

std::uint64_t fingerprintDistance(const std::uint32_t* a, std::uint64_t totalA, const std::uint32_t* b,
                                  std::uint64_t totalB, int hashLog)
{
    std::uint64_t distance = 0;
    for (std::size_t i = 0; i < (std::size_t{1} << hashLog); ++i) {
        const std::uint64_t x = std::uint64_t{a[i]} * totalB;
        const std::uint64_t y = std::uint64_t{b[i]} * totalA;
        distance += x > y ? x - y : y - x;
    }
    return distance;
}

}  // namespace detail

std::size_t chooseBlockSize(BlockPreSplitter& splitter, const std::uint8_t* buffer, std::size_t blockStart,
                            std::size_t remaining, std::size_t blockSize, const ZstdParameters& parameters,
                            std::int64_t savings)
{
    const std::size_t size = std::min(remaining, blockSize);
    if (size < kFullBlock || savings < 3)
        return size;
    static constexpr int kRates[5] = {0, 43, 11, 5, 1};
    static constexpr int kHashLogs[5] = {0, 8, 9, 10, 10};
    const int level = parameters.preSplitterLevel();
    if (level == 0)
        return splitByBorders(splitter, buffer + blockStart, size);
    return splitByChunks(splitter, buffer + blockStart, size, kRates[level], kHashLogs[level]);
}

}  // namespace codecs
