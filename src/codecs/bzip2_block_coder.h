#pragma once

#include "codecs/bzip2_block_sort.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs {

class ByteWriter;

// Appends bits most significant first and hands each completed byte to a ByteWriter.
class Bzip2BitWriter {
public:
    explicit Bzip2BitWriter(ByteWriter& out)
        : m_out(&out)
    {
    }

    // Writes the low `count` bits of `value`, 1 <= count <= 32.
    void writeBits(int count, std::uint32_t value);
    // Zero bits up to the next byte boundary.
    void padToByte();

private:
    ByteWriter* m_out;
    std::uint64_t m_bits = 0;
    int m_bitCount = 0;
};

inline constexpr int kBzip2MaxTables = 6;
inline constexpr int kBzip2MaxAlphabet = 258;
inline constexpr int kBzip2MaxSelectors = 18002;
inline constexpr int kBzip2MaxCodeLength = 17;

// One block as the run-length stage left it.
struct Bzip2Block {
    // n bytes, with kBzip2Overshoot bytes of room behind them.
    std::uint8_t* bytes = nullptr;
    std::int32_t length = 0;
    const std::array<bool, 256>* inUse = nullptr;
    // The block CRC, already complemented.
    std::uint32_t crc = 0;
};

// Working storage of the block coder, allocated once per stream and reused for every block.
struct Bzip2CodingWork {
    explicit Bzip2CodingWork(std::size_t blockCapacity = 0) { resize(blockCapacity); }
    void resize(std::size_t blockCapacity);

    Bzip2SortWork sort;
    // Move-to-front and zero-run symbols of the block, with the end symbol.
    Bzip2Array<std::uint16_t> symbols;
    std::array<std::int32_t, kBzip2MaxAlphabet> symbolFrequencies{};
    std::array<std::array<std::uint8_t, kBzip2MaxAlphabet>, kBzip2MaxTables> lengths{};
    std::array<std::array<std::uint32_t, kBzip2MaxAlphabet>, kBzip2MaxTables> codes{};
    std::array<std::array<std::int32_t, kBzip2MaxAlphabet>, kBzip2MaxTables> frequencies{};
    std::vector<std::uint8_t> selectors;
    std::vector<std::uint8_t> selectorsMtf;
};

// Sorts and codes one block (header, origin pointer, byte map, tables, selectors, symbols) into
// `out`. False when an internal consistency check does not hold; the bits written so far are then
// unusable.
bool bzip2CodeBlock(const Bzip2Block& block, Bzip2CodingWork& work, Bzip2BitWriter& out);

// Huffman code lengths of at most `limit` bits for the symbol frequencies, flattening the
// frequencies until the limit holds. False when the node counts overflow.
bool bzip2CodeLengths(std::uint8_t* lengths, const std::int32_t* frequencies, int alphabetSize, int limit);

}  // namespace codecs
