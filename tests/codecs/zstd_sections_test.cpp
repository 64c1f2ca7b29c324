#include "codecs/zstd_literals.h"
#include "codecs/zstd_parameters.h"
#include "codecs/zstd_sequences.h"

#include "test_bytes.h"
#include <gtest/gtest.h>
#include <string_view>

namespace codecs::test {
namespace {

Bytes textOf(std::size_t size)
{
    const std::string_view text = "literals of a block, coded with one Huffman table or four streams; ";
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), text.begin(), text.end());
    out.resize(size);
    return out;
}

int literalsType(const std::uint8_t* section) { return section[0] & 3; }
int sizeFormat(const std::uint8_t* section) { return (section[0] >> 2) & 3; }

struct LiteralsFixture {
    explicit LiteralsFixture(int level = 3) : parameters(selectParameters(level, 1 << 20)), state(parameters) {}
    std::size_t compress(const Bytes& literals, bool suspect = false)
    {
        return compressLiterals(state, out.data(), 0, literals.data(), 0, literals.size(), suspect);
    }

    ZstdParameters parameters;
    LiteralsEncoderState state;
    Bytes out = Bytes(300000);
};

TEST(ZstdLiterals, RawHeaders)
{
    LiteralsFixture f;
    const Bytes noise = randomBytes(32, 1);
    const Bytes short31(noise.begin(), noise.begin() + 31);
    EXPECT_EQ(f.compress(short31), 32u);
    EXPECT_EQ(f.out[0], 0xF8);
    EXPECT_TRUE(std::equal(short31.begin(), short31.end(), f.out.begin() + 1));
    EXPECT_EQ(f.compress(noise), 34u);
    EXPECT_EQ(f.out[0], 0x04);
    EXPECT_EQ(f.out[1], 32 >> 4);
    EXPECT_EQ(f.compress({}), 1u);
    EXPECT_EQ(f.out[0], 0);

    const Bytes random = randomBytes(5000, 2);
    EXPECT_EQ(f.compress(random), 5003u);
    EXPECT_EQ(literalsType(f.out.data()), 0);
    EXPECT_EQ(sizeFormat(f.out.data()), 3);
}

TEST(ZstdLiterals, RunOfOneByteIsRle)
{
    LiteralsFixture f;
    EXPECT_EQ(f.compress(Bytes(1000, 'x')), 3u);
    EXPECT_EQ(f.out[0], 1 | (1 << 2) | ((1000 & 15) << 4));
    EXPECT_EQ(f.out[1], 1000 >> 4);
    EXPECT_EQ(f.out[2], 'x');
}

TEST(ZstdLiterals, HuffmanHeaderSizes)
{
    const struct {
        std::size_t literals;
        int format;
        std::size_t headerSize;
    } cases[] = {{255, 0, 3}, {256, 1, 3}, {2000, 2, 4}, {20000, 3, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literals);
        LiteralsFixture f;
        const Bytes literals = textOf(c.literals);
        const std::size_t length = f.compress(literals);
        EXPECT_LT(length, c.literals);
        EXPECT_EQ(literalsType(f.out.data()), 2);
        EXPECT_EQ(sizeFormat(f.out.data()), c.format);
        std::uint64_t header = 0;
        for (std::size_t i = 0; i < c.headerSize; ++i)
            header |= std::uint64_t{f.out[i]} << (8 * i);
        const int sizeBits = c.headerSize == 3 ? 10 : c.headerSize == 4 ? 14 : 18;
        EXPECT_EQ((header >> 4) & ((1u << sizeBits) - 1), c.literals);
        EXPECT_EQ(header >> (4 + sizeBits), length - c.headerSize);
        EXPECT_TRUE(f.state.newTableUsed);
    }
}

TEST(ZstdLiterals, PreviousTableReuse)
{
    LiteralsFixture f;
    const Bytes first = textOf(3000);
    ASSERT_EQ(literalsType(f.out.data() + 0 * f.compress(first)), 2);
    commitLiterals(f.state);
    ASSERT_TRUE(f.state.previousAvailable);

    // A raw block in between leaves the table usable.
    f.compress(randomBytes(4000, 9));
    EXPECT_EQ(literalsType(f.out.data()), 0);
    const Bytes small = textOf(500);
    f.compress(small);
    EXPECT_EQ(literalsType(f.out.data()), 3);
    EXPECT_FALSE(f.state.newTableUsed);

    // A byte the previous table cannot code forces a new table.
    Bytes other = small;
    other[100] = 0xFE;
    f.compress(other);
    EXPECT_EQ(literalsType(f.out.data()), 2);
}

TEST(ZstdLiterals, DisabledAndIncompressibleSamples)
{
    LiteralsFixture negative(-3);
    negative.compress(textOf(5000));
    EXPECT_EQ(literalsType(negative.out.data()), 0);

    LiteralsFixture f;
    Bytes mixed = randomBytes(50000, 4);
    const Bytes text = textOf(30000);
    std::copy(text.begin(), text.end(), mixed.begin() + 10000);
    f.compress(mixed, true);
    EXPECT_EQ(literalsType(f.out.data()), 0);
    f.compress(mixed, false);
    EXPECT_EQ(literalsType(f.out.data()), 2);
}

struct SequencesFixture {
    explicit SequencesFixture(int matcherKind = 0)
        : parameters(selectParameters(3, 1 << 20)), state(parameters), store(parameters)
    {
        state.matcherKind = matcherKind;
    }
    void add(std::uint32_t literalLength, std::uint32_t matchLengthMinus3, std::uint32_t offsetCode)
    {
        ZstdSequence& s = store.sequences[store.sequenceCount++];
        s.literalLength = literalLength;
        s.matchLengthMinus3 = matchLengthMinus3;
        s.offsetCode = offsetCode;
    }
    std::size_t write() { return writeSequencesSection(state, out.data(), 0, store, 0, store.sequenceCount); }
    int mode(int stream) const
    {
        const std::size_t n = store.sequenceCount;
        const std::size_t modeAt = n <= 127 ? 1 : n <= 32511 ? 2 : 3;
        return (out[modeAt] >> (6 - 2 * stream)) & 3;
    }

    ZstdParameters parameters;
    SequenceEncoderState state;
    ZstdSequenceStore store;
    Bytes out = Bytes(1 << 20);
};

TEST(ZstdSequences, CountBytes)
{
    const struct {
        std::size_t count;
        Bytes header;
    } cases[] = {{0, {0}}, {127, {127}}, {128, {128, 128}}, {32511, {254, 255}}, {32512, {255, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        SequencesFixture f;
        for (std::size_t i = 0; i < c.count; ++i)
            f.add(static_cast<std::uint32_t>(i % 7), static_cast<std::uint32_t>(i % 11), 3 + static_cast<std::uint32_t>(i % 50) + 1);
        const std::size_t length = f.write();
        ASSERT_GE(length, c.header.size());
        EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), f.out.begin()));
        if (c.count == 0) {
            EXPECT_EQ(length, 1u);
        }
    }
}

TEST(ZstdSequences, ModeChoice)
{
    {
        SequencesFixture f;
        f.add(5, 2, 1);
        f.add(5, 2, 1);
        f.write();
        EXPECT_EQ(f.mode(kLiteralLengths), 0);
    }
    {
        SequencesFixture f;
        for (int i = 0; i < 3; ++i)
            f.add(5, 2, 1);
        f.write();
        EXPECT_EQ(f.mode(kLiteralLengths), 1);
        EXPECT_EQ(f.out[2], 5);  // the literal-length code as description
    }
    for (const std::size_t count : {std::size_t{71}, std::size_t{72}}) {
        SCOPED_TRACE(count);
        SequencesFixture f;
        for (std::size_t i = 0; i < count; ++i)
            f.add(static_cast<std::uint32_t>(i % 3 == 0 ? 0 : i % 30), 1, 1);
        f.write();
        EXPECT_EQ(f.mode(kLiteralLengths), count == 71 ? 0 : 2);
    }
    {
        // Offset code 29 lies beyond the predefined offset table.
        SequencesFixture f;
        for (int i = 0; i < 10; ++i)
            f.add(1, 1, i == 0 ? (1u << 29) + 5 : 1u + (i % 2));
        f.write();
        EXPECT_EQ(f.mode(kOffsets), 2);
    }
}

TEST(ZstdSequences, RepeatedTableSurvivesUncommittedBlocks)
{
    SequencesFixture f(3);
    for (int i = 0; i < 2000; ++i)
        f.add(static_cast<std::uint32_t>(i % 40), static_cast<std::uint32_t>((i * 7) % 60), 4 + static_cast<std::uint32_t>((i * 13) % 5000));
    f.write();
    EXPECT_EQ(f.mode(kLiteralLengths), 2);
    commitSequenceTables(f.state);
    f.write();
    EXPECT_EQ(f.mode(kLiteralLengths), 3);
    // Not committed, as for a block stored raw.
    f.write();
    EXPECT_EQ(f.mode(kLiteralLengths), 3);
    EXPECT_TRUE(f.state.slots[kLiteralLengths].repeatAvailable);
}

TEST(ZstdSequences, Codes)
{
    const struct {
        std::uint32_t value;
        unsigned literalLength, matchLength;
    } cases[] = {{0, 0, 0}, {15, 15, 15}, {16, 16, 16}, {17, 16, 17}, {63, 24, 39}, {64, 25, 40},
                 {127, 25, 42}, {128, 26, 43}, {65536, 35, 52}, {131071, 35, 52}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(literalLengthCode(c.value), c.literalLength);
        EXPECT_EQ(matchLengthCode(c.value), c.matchLength);
    }
    EXPECT_EQ(offsetCodeOf(1), 0u);
    EXPECT_EQ(offsetCodeOf(4), 2u);
    EXPECT_EQ(offsetCodeOf((1u << 20) + 3), 20u);
}

}  // namespace
}  // namespace codecs::test
