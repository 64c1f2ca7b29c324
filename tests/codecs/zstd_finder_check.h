#pragma once

// Runs a match finder over a buffer and checks its sequences against the bytes.

#include "codecs/zstd_match_state.h"
#include "test_bytes.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>

namespace codecs::test {

// Runs the finder of a level over a buffer block by block, as the window does without slides,
// and checks every sequence against the bytes with the offsets a decoder would resolve.
struct BlockRunner {
    BlockRunner(int level, std::int64_t contentSize)
        : parameters(selectParameters(level, contentSize)), state(parameters), store(parameters)
    {
    }

    // Returns the number of sequences; every failure is reported with its block.
    std::size_t run(const Bytes& data)
    {
        buffer = std::make_unique<std::uint8_t[]>(data.size());
        std::copy(data.begin(), data.end(), buffer.get());
        const auto blockSize = static_cast<std::uint32_t>(parameters.blockSize());
        const auto window = static_cast<std::int64_t>(parameters.windowSize());
        std::size_t total = 0;
        for (std::uint32_t start = 0; start < data.size(); start += blockSize) {
            const std::uint32_t end = std::min<std::uint32_t>(start + blockSize, static_cast<std::uint32_t>(data.size()));
            const auto low = static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{start} - window));
            state.buildSequences({buffer.get(), data.size()}, start, end, low, store, reps);
            total += store.sequenceCount;
            checkBlock(start, end, window);
            if (::testing::Test::HasFailure())
                break;
        }
        return total;
    }

    void checkBlock(std::uint32_t start, std::uint32_t end, std::int64_t window)
    {
        std::size_t position = start;
        std::size_t literal = 0;
        for (std::size_t i = 0; i < store.sequenceCount; ++i) {
            const ZstdSequence& s = store.sequences[i];
            ASSERT_EQ(std::memcmp(store.literals.data() + literal, buffer.get() + position, s.literalLength), 0)
                << "literals of sequence " << i << " in block " << start;
            literal += s.literalLength;
            position += s.literalLength;
            std::uint32_t offset;
            if (s.offsetCode > 3) {
                offset = s.offsetCode - 3;
                decoderReps = {offset, decoderReps[0], decoderReps[1]};
            } else {
                const std::uint32_t r = s.offsetCode - 1 + (s.literalLength == 0 ? 1 : 0);
                offset = r == 3 ? decoderReps[0] - 1 : decoderReps[r];
                if (r == 1)
                    decoderReps = {offset, decoderReps[0], decoderReps[2]};
                else if (r >= 2)
                    decoderReps = {offset, decoderReps[0], decoderReps[1]};
            }
            const std::size_t length = s.matchLengthMinus3 + 3;
            ASSERT_GE(length, 3u);
            ASSERT_LE(position + length, end) << "sequence " << i << " in block " << start;
            ASSERT_TRUE(offset > 0 && offset <= position && offset <= window)
                << "offset " << offset << " at " << position;
            ASSERT_EQ(std::memcmp(buffer.get() + position, buffer.get() + position - offset, length), 0)
                << "match of sequence " << i << " at " << position << " offset " << offset;
            position += length;
        }
        ASSERT_EQ(store.literalCount - literal, end - position);
        ASSERT_EQ(std::memcmp(store.literals.data() + literal, buffer.get() + position, end - position), 0);
        EXPECT_EQ(reps[0], decoderReps[0]);
        EXPECT_EQ(reps[1], decoderReps[1]);
        if (parameters.matcherKind == 5) {
            EXPECT_EQ(reps[2], decoderReps[2]);  // the lazy finders pass the third through untouched
        }
    }

    ZstdParameters parameters;
    ZstdMatchState state;
    ZstdSequenceStore store;
    ZstdRepeatOffsets reps{1, 4, 8};
    ZstdRepeatOffsets decoderReps{1, 4, 8};
    std::unique_ptr<std::uint8_t[]> buffer;
};

inline Bytes mixedData(std::size_t size, std::uint64_t seed)
{
    Bytes out;
    for (std::uint64_t part = 0; out.size() < size; ++part) {
        Bytes piece;
        switch (part % 4) {
        case 0: piece = textBytes(30000 + part * 977 % 20000, seed + part); break;
        case 1: piece = randomBytes(5000 + part * 131 % 9000, seed + part); break;
        case 2: piece.assign(out.end() - std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(out.size()), 40000),
                             out.end() - std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(out.size()), 20000));
            break;
        default: piece.assign(3000 + part % 7 * 300, static_cast<std::uint8_t>(part)); break;
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(size);
    return out;
}

}  // namespace codecs::test
