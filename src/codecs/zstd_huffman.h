#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace codecs {

// The Huffman code of one block's literals, with the work arrays that build it.
struct HuffmanTable {
    static constexpr int kMaxTableLog = 11;

    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
    int maxSymbol = 0;
    int tableLog = 0;
    // Search the table log by trial descriptions instead of the quick rule.
    bool searchTableLog = false;

    // Tree work arrays: leaves first, in descending count order, internal nodes from 256.
    std::array<std::uint32_t, 514> nodeCount{};
    std::array<std::uint16_t, 514> nodeParent{};
    std::array<std::uint8_t, 514> nodeLength{};
    std::array<std::uint16_t, 514> nodeSymbol{};
    std::array<std::uint32_t, 192> bucketStart{};
    std::array<std::uint32_t, 192> bucketCursor{};
    std::array<std::uint32_t, 14> rankLast{};
    std::array<std::uint16_t, 12> lengthCount{};
    std::array<std::uint16_t, 12> lengthStart{};
    std::array<std::uint8_t, 1024> scratch{};
    int leafCount = 0;
};

// Returns false when fewer than two byte values occur.
bool buildHuffmanTable(HuffmanTable& table, const std::uint32_t* counts, std::size_t literalCount);
// Returns the description length, or -1 when the weights cannot be described.
int writeHuffmanTableDescription(HuffmanTable& table, std::uint8_t* out, std::size_t position);
// Bits the literals take under the table; -1 when some counted byte has no code.
std::int64_t huffmanEncodedSize(const HuffmanTable& table, const std::uint32_t* counts);
// Codes literals[start, end) at out + position: one stream below 256 literals, four from 256.
// Returns the length in bytes, or -1 when a stream cannot be written.
int huffmanCompressLiterals(const HuffmanTable& table, std::uint8_t* out, std::size_t position,
                            const std::uint8_t* literals, std::size_t start, std::size_t end);

namespace detail {
// Steps of buildHuffmanTable, visible for tests.
void sortHuffmanLeaves(HuffmanTable& table, const std::uint32_t* counts);
void buildHuffmanTree(HuffmanTable& table);
// Limits the leaves' lengths to `target`; returns the table log.
int limitHuffmanDepth(HuffmanTable& table, int target);
void assignHuffmanCodes(HuffmanTable& table);
int fastHuffmanTableLog(std::size_t literalCount, int maxSymbol);
}  // namespace detail

}  // namespace codecs
