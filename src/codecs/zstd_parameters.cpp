#include "codecs/zstd_parameters.h"

#include <algorithm>

namespace codecs {
namespace {

struct Row {
    std::uint8_t windowLog, chainLog, hashLog, searchLog, minMatch;
    std::uint16_t targetLength;
    ZstdStrategy strategy;
};

constexpr ZstdStrategy F = ZstdStrategy::Fast, DF = ZstdStrategy::DoubleFast, G = ZstdStrategy::Greedy,
                       L = ZstdStrategy::Lazy, L2 = ZstdStrategy::Lazy2, TL = ZstdStrategy::TreeLazy2,
                       O = ZstdStrategy::Optimal, OU = ZstdStrategy::OptimalUltra,
                       OU2 = ZstdStrategy::OptimalUltra2;

// One table per size class: above 256 KiB, up to 256 KiB, up to 128 KiB, up to 16 KiB.
constexpr Row kRows[4][23] = {
    {
        {19, 12, 13, 1, 6, 1, F},    {19, 13, 14, 1, 7, 0, F},    {20, 15, 16, 1, 6, 0, F},
        {21, 16, 17, 1, 5, 0, DF},   {21, 18, 18, 1, 5, 0, DF},   {21, 18, 19, 3, 5, 64, G},
        {21, 18, 19, 3, 5, 64, L},   {21, 19, 20, 4, 5, 96, L},   {21, 19, 20, 4, 5, 128, L2},
        {22, 20, 21, 4, 5, 128, L2}, {22, 21, 22, 5, 5, 192, L2}, {22, 21, 22, 6, 5, 256, L2},
        {22, 22, 23, 6, 5, 512, L2}, {22, 22, 22, 4, 5, 32, TL},  {22, 22, 23, 5, 5, 32, TL},
        {22, 23, 23, 6, 5, 32, TL},  {22, 22, 22, 5, 5, 48, O},   {23, 23, 22, 5, 4, 64, O},
        {23, 23, 22, 6, 3, 64, OU},  {23, 24, 22, 7, 3, 256, OU2}, {25, 25, 23, 7, 3, 256, OU2},
        {26, 26, 24, 7, 3, 512, OU2}, {27, 27, 25, 9, 3, 999, OU2},
    },
    {
        {18, 12, 13, 1, 5, 1, F},    {18, 13, 14, 1, 6, 0, F},    {18, 14, 14, 1, 5, 0, DF},
        {18, 16, 16, 1, 4, 0, DF},   {18, 16, 17, 3, 5, 64, G},   {18, 17, 18, 5, 5, 64, G},
        {18, 18, 19, 3, 5, 64, L},   {18, 18, 19, 4, 4, 96, L},   {18, 18, 19, 4, 4, 128, L2},
        {18, 18, 19, 5, 4, 128, L2}, {18, 18, 19, 6, 4, 192, L2}, {18, 18, 19, 5, 4, 12, TL},
        {18, 19, 19, 7, 4, 12, TL},  {18, 18, 19, 4, 4, 16, O},   {18, 18, 19, 4, 3, 32, O},
        {18, 18, 19, 6, 3, 128, O},  {18, 19, 19, 6, 3, 128, OU}, {18, 19, 19, 8, 3, 256, OU},
        {18, 19, 19, 6, 3, 128, OU2}, {18, 19, 19, 8, 3, 256, OU2}, {18, 19, 19, 10, 3, 512, OU2},
        {18, 19, 19, 12, 3, 512, OU2}, {18, 19, 19, 13, 3, 999, OU2},
    },
    {
        {17, 12, 12, 1, 5, 1, F},    {17, 12, 13, 1, 6, 0, F},    {17, 13, 15, 1, 5, 0, F},
        {17, 15, 16, 2, 5, 0, DF},   {17, 17, 17, 2, 4, 0, DF},   {17, 16, 17, 3, 4, 64, G},
        {17, 16, 17, 3, 4, 64, L},   {17, 16, 17, 3, 4, 96, L2},  {17, 16, 17, 4, 4, 128, L2},
        {17, 16, 17, 5, 4, 128, L2}, {17, 16, 17, 6, 4, 192, L2}, {17, 17, 17, 5, 4, 8, TL},
        {17, 18, 17, 7, 4, 12, TL},  {17, 18, 17, 3, 4, 12, O},   {17, 18, 17, 4, 3, 32, O},
        {17, 18, 17, 6, 3, 256, O},  {17, 18, 17, 6, 3, 128, OU}, {17, 18, 17, 8, 3, 256, OU},
        {17, 18, 17, 10, 3, 512, OU}, {17, 18, 17, 5, 3, 256, OU2}, {17, 18, 17, 7, 3, 512, OU2},
        {17, 18, 17, 9, 3, 512, OU2}, {17, 18, 17, 11, 3, 999, OU2},
    },
    {
        {14, 12, 13, 1, 5, 1, F},    {14, 14, 15, 1, 5, 0, F},    {14, 14, 15, 1, 4, 0, F},
        {14, 14, 15, 2, 4, 0, DF},   {14, 14, 14, 4, 4, 64, G},   {14, 14, 14, 3, 4, 64, L},
        {14, 14, 14, 4, 4, 64, L2},  {14, 14, 14, 6, 4, 96, L2},  {14, 14, 14, 8, 4, 128, L2},
        {14, 15, 14, 5, 4, 8, TL},   {14, 15, 14, 9, 4, 8, TL},   {14, 15, 14, 3, 4, 12, O},
        {14, 15, 14, 4, 3, 24, O},   {14, 15, 14, 5, 3, 32, OU},  {14, 15, 15, 6, 3, 64, OU},
        {14, 15, 15, 7, 3, 256, OU}, {14, 15, 15, 5, 3, 48, OU2}, {14, 15, 15, 6, 3, 128, OU2},
        {14, 15, 15, 7, 3, 256, OU2}, {14, 15, 15, 8, 3, 256, OU2}, {14, 15, 15, 8, 3, 512, OU2},
        {14, 15, 15, 9, 3, 512, OU2}, {14, 15, 15, 10, 3, 999, OU2},
    },
};

constexpr int kMatcherKinds[9] = {0, 1, 2, 3, 3, 4, 5, 5, 5};
constexpr int kDepths[9] = {0, 0, 0, 1, 2, 2, 0, 2, 3};

}  // namespace

const char* zstdStrategyName(ZstdStrategy strategy)
{
    static const char* const names[9] = {"fast",     "doubleFast", "greedy",       "lazy",         "lazy2",
                                         "treeLazy2", "optimal",    "optimalUltra", "optimalUltra2"};
    return names[static_cast<int>(strategy) - 1];
}

int clampZstdLevel(int level)
{
    if (level == 0)
        return ZstdParameters::kDefaultLevel;
    return std::clamp(level, ZstdParameters::kMinLevel, ZstdParameters::kMaxLevel);
}

std::int64_t ZstdParameters::effectiveWindow() const
{
    return contentSize == 0 ? 1 : std::min(contentSize, windowSize());
}

std::int64_t ZstdParameters::blockSize() const
{
    return std::min(effectiveWindow(), kMaxBlockSize);
}

int ZstdParameters::searchMethod() const
{
    if (matcherKind >= 4)
        return 2;
    return usesRowHash() ? 0 : 1;
}

int ZstdParameters::minLiteralsToCompress() const
{
    switch (strategy) {
    case ZstdStrategy::Optimal: return 32;
    case ZstdStrategy::OptimalUltra: return 16;
    case ZstdStrategy::OptimalUltra2: return 8;
    default: return 64;
    }
}

int ZstdParameters::minGainShift() const
{
    switch (strategy) {
    case ZstdStrategy::OptimalUltra: return 7;
    case ZstdStrategy::OptimalUltra2: return 8;
    default: return 6;
    }
}

int ZstdParameters::preSplitterLevel() const
{
    static constexpr int levels[6] = {0, 1, 2, 2, 3, 4};
    if (matcherKind == 3 && depth > 1)
        return 3;
    return levels[matcherKind];
}

ZstdParameters selectParameters(int level, std::int64_t contentSize)
{
    ZstdParameters p;
    p.level = clampZstdLevel(level);
    p.contentSize = contentSize < 0 ? 0 : contentSize;
    p.sizeClass = (p.contentSize <= 262144) + (p.contentSize <= 131072) + (p.contentSize <= 16384);
    const Row& row = kRows[p.sizeClass][std::max(p.level, 0)];

    int sourceLog = 6;
    while (sourceLog < 31 && (std::int64_t{1} << sourceLog) < p.contentSize)
        ++sourceLog;
    const int sizedLog = std::min<int>(row.windowLog, sourceLog);
    p.windowLog = std::max(sizedLog, 10);
    p.hashLog = std::min<int>(row.hashLog, sizedLog + 1);
    const bool tree = row.strategy == ZstdStrategy::TreeLazy2 || row.strategy >= ZstdStrategy::Optimal;
    p.chainLog = row.chainLog - int(tree) > sizedLog ? sizedLog + int(tree) : row.chainLog;
    p.searchLog = row.searchLog;
    p.minMatch = row.minMatch;
    p.strategy = row.strategy;
    p.targetLength = p.level < 0 ? -p.level : row.targetLength;
    p.matcherKind = kMatcherKinds[static_cast<int>(p.strategy) - 1];
    p.depth = kDepths[static_cast<int>(p.strategy) - 1];
    return p;
}

}  // namespace codecs
