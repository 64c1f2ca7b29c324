#pragma once

#include <cstdint>

namespace codecs {

enum class ZstdStrategy : int {
    Fast = 1,
    DoubleFast,
    Greedy,
    Lazy,
    Lazy2,
    TreeLazy2,
    Optimal,
    OptimalUltra,
    OptimalUltra2,
};

const char* zstdStrategyName(ZstdStrategy strategy);

// Every setting of the Zstandard encoder, fixed by the level and the content size alone.
struct ZstdParameters {
    static constexpr int kMinLevel = -131072;
    static constexpr int kMaxLevel = 22;
    static constexpr int kDefaultLevel = 3;
    static constexpr std::int64_t kMaxBlockSize = 131072;

    int level = kDefaultLevel;          // clamped
    std::int64_t contentSize = 0;
    int sizeClass = 0;
    int windowLog = 10;
    int chainLog = 6;
    int hashLog = 6;
    int searchLog = 1;
    int minMatch = 4;
    int targetLength = 0;
    ZstdStrategy strategy = ZstdStrategy::Fast;
    int matcherKind = 0;                // 0 fast .. 5 optimal
    int depth = 0;

    std::int64_t windowSize() const { return std::int64_t{1} << windowLog; }
    // 1 for an empty content, else the content size capped at the window.
    std::int64_t effectiveWindow() const;
    std::int64_t blockSize() const;
    std::int64_t segmentPeriod() const { return effectiveWindow() + blockSize(); }
    std::int64_t sequenceCapacity() const { return blockSize() / (minMatch == 3 ? 3 : 4) + 2; }
    std::int64_t literalBufferSize() const { return blockSize() + 32; }
    std::int64_t entropyBufferSize() const { return blockSize() + blockSize() / 2 + 1024; }

    // Derived switches of the individual stages.
    bool usesRowHash() const { return (matcherKind == 2 || matcherKind == 3) && windowLog > 14; }
    // 0 row hash, 1 hash chain, 2 binary tree; fast finders report 0 and do not read it.
    int searchMethod() const;
    bool longDistanceMatching() const { return strategy >= ZstdStrategy::Optimal && windowLog >= 27; }
    bool sequenceSplitting() const { return matcherKind == 5 && windowLog > 16; }
    int minLiteralsToCompress() const;
    bool literalCompressionDisabled() const { return strategy == ZstdStrategy::Fast && targetLength > 0; }
    int minGainShift() const;
    bool preferPreviousForSmall() const { return matcherKind <= 2; }
    bool searchHuffmanTableLog() const
    {
        return strategy == ZstdStrategy::OptimalUltra || strategy == ZstdStrategy::OptimalUltra2;
    }
    // Level of the block pre-splitter, 0 to 4.
    int preSplitterLevel() const;
};

// Clamps the level (0 means the default 3) and picks the table row for the content size.
ZstdParameters selectParameters(int level, std::int64_t contentSize);

// The level as the encoder stores it: -131072..22, with 0 meaning 3.
int clampZstdLevel(int level);

}  // namespace codecs
