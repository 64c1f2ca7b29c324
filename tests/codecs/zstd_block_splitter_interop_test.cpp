// Frames whose blocks the sequence splitter cut, decoded by the standard zstd tool.
#include "codecs/zstd_block_splitter.h"

#include "codecs/byte_writer.h"
#include "codecs/zstd_encoder.h"
#include "codecs/zstd_window.h"
#include "peer_tool.h"
#include "test_bytes.h"
#include "zstd_test_support.h"
#include <gtest/gtest.h>
#include <string>

namespace codecs::test {
namespace {

// One frame without checksum, as the entry path writes it, with splitting forced on.
Bytes encodeSplitting(const Bytes& input, int level, int minGainShift = 0)
{
    const ZstdParameters parameters = selectParameters(level, static_cast<std::int64_t>(input.size()));
    GrowableByteBuffer out;
    const auto size = static_cast<std::int64_t>(input.size());
    writeFrameHeader(out, size, parameters.windowSize() >= size, false, parameters.windowLog);
    ZstdWindow window(parameters, size);
    window.blockContext().sequenceSplitting = true;
    if (minGainShift > 0)
        window.blockContext().minGainShift = minGainShift;
    const auto blockSize = static_cast<std::size_t>(parameters.blockSize());
    for (std::size_t at = 0; at < input.size(); at += blockSize) {
        const std::size_t n = std::min(blockSize, input.size() - at);
        window.append(input.data() + at, n, nullptr);
        window.compressBuffered(out, at + n == input.size());
    }
    const auto bytes = out.takeBytes();
    return Bytes(bytes.begin(), bytes.end());
}

void append(Bytes& out, const Bytes& piece) { out.insert(out.end(), piece.begin(), piece.end()); }

Bytes twoVocabularies(std::size_t size)
{
    Bytes out;
    for (std::uint64_t part = 0; out.size() < size; ++part) {
        Bytes piece = textBytes(40000, 3 + part % 2);
        if (part % 2 == 1)
            for (std::uint8_t& b : piece)
                b = static_cast<std::uint8_t>(b + 128);
        append(out, piece);
    }
    out.resize(size);
    return out;
}

Bytes repeatAroundNoise()
{
    const Bytes text = textBytes(20000, 11);
    Bytes out = text;
    // Noise with a distant 4-byte copy every 30 bytes: many sequences that do not pay for
    // themselves.
    Bytes noise = randomBytes(90000, 12);
    for (std::size_t at = 30000; at + 4 < noise.size(); at += 30)
        std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(at - 20000 - at % 7919), 4,
                    noise.begin() + static_cast<std::ptrdiff_t>(at));
    append(out, noise);
    append(out, text);
    append(out, Bytes(50000, 'z'));
    append(out, text);
    return out;
}

TEST(ZstdBlockSplitterInterop, SplitBlocksDecode)
{
    ASSERT_TRUE(haveTool("zstd"));
    const struct {
        std::string name;
        Bytes input;
    } inputs[] = {{"two vocabularies", twoVocabularies(1 << 20)}, {"repeats around noise", repeatAroundNoise()}};
    for (const auto& in : inputs) {
        for (const int level : {7, 11}) {
            SCOPED_TRACE(in.name + " at level " + std::to_string(level));
            const Bytes frame = encodeSplitting(in.input, level);
            const ZstdFrameInfo info = parseZstdFrame(frame);
            EXPECT_GT(info.blocks.size(), (in.input.size() + 131071) / 131072) << "no block was split";
            const ToolRun run = runTool({"zstd", "-d", "-q", "-c"}, frame);
            ASSERT_EQ(run.exitCode, 0) << run.errors;
            EXPECT_TRUE(run.output == in.input);
        }
    }
}

// Demanding a gain of half the size stores the noisy parts raw between compressed ones, so later
// parts must not lean on repeat offsets that only the match finder saw.
TEST(ZstdBlockSplitterInterop, RawPartsBetweenCompressedOnes)
{
    ASSERT_TRUE(haveTool("zstd"));
    const Bytes input = repeatAroundNoise();
    for (const int level : {7, 11}) {
        SCOPED_TRACE(level);
        const Bytes frame = encodeSplitting(input, level, 1);
        const ZstdFrameInfo info = parseZstdFrame(frame);
        bool compressedAfterRaw = false;
        bool raw = false;
        for (const ZstdBlockInfo& block : info.blocks) {
            raw = raw || (block.type == 0 && block.size < 131072);
            compressedAfterRaw = compressedAfterRaw || (raw && block.type == 2);
        }
        EXPECT_TRUE(compressedAfterRaw);
        const ToolRun run = runTool({"zstd", "-d", "-q", "-c"}, frame);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_TRUE(run.output == input);
    }
}

}  // namespace
}  // namespace codecs::test
