#pragma once

// Internals shared by the parts of the zstd decoder.

#include "codecs/detail/large_buffer.h"
#include "codecs/detail/unaligned.h"
#include "codecs/zstd_decoder.h"
#include "codecs/zstd_xxhash.h"
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace codecs::detail {

// A backward bitstream (RFC 8878 section 4.1) over [start, start + size), read from its last byte
// towards its first. It never loads outside the stream; asking for more bits than the stream holds
// makes consumed() pass 64 at its first byte, which overflowed() reports.
class ReverseBitReader {
public:
    // False for an empty stream or one whose last byte is 0.
    bool init(const std::uint8_t* start, std::size_t size)
    {
        if (size == 0 || start[size - 1] == 0)
            return false;
        m_start = start;
        const unsigned highBit = 31u - static_cast<unsigned>(std::countl_zero(static_cast<std::uint32_t>(start[size - 1])));
        if (size >= 8) {
            m_ptr = start + size - 8;
            m_container = loadLE64(m_ptr);
            m_consumed = 8 - highBit;
        } else {
            m_ptr = start;
            m_container = 0;
            for (std::size_t i = 0; i < size; ++i)
                m_container |= static_cast<std::uint64_t>(start[i]) << (8 * i);
            m_consumed = 8 - highBit + static_cast<unsigned>(8 - size) * 8;
        }
        return true;
    }
    std::uint64_t peek(unsigned n) const
    {
        if (n == 0 || m_consumed >= 64)
            return 0;
        return (m_container << m_consumed) >> (64 - n);
    }
    void skip(unsigned n) { m_consumed += n; }
    std::uint64_t read(unsigned n)
    {
        const std::uint64_t v = peek(n);
        m_consumed += n;
        return v;
    }
    // Refills the container from the stream; false when it is overflowed.
    bool reload()
    {
        if (m_consumed > 64)
            return false;
        if (m_ptr >= m_start + 8) {
            m_ptr -= m_consumed >> 3;
            m_consumed &= 7;
            m_container = loadLE64(m_ptr);
            return true;
        }
        if (m_ptr == m_start)
            return true;
        std::size_t bytes = m_consumed >> 3;
        if (static_cast<std::size_t>(m_ptr - m_start) < bytes)
            bytes = static_cast<std::size_t>(m_ptr - m_start);
        m_ptr -= bytes;
        m_consumed -= static_cast<unsigned>(bytes * 8);
        m_container = loadLE64(m_ptr);
        return true;
    }
    // While at least `margin` bytes lie before the container, a reload never reaches past the
    // stream's first byte and needs no checks.
    bool hasMargin(std::size_t margin) const { return static_cast<std::size_t>(m_ptr - m_start) >= margin; }
    // reload() for a reader with at least 8 bytes of margin.
    void reloadWithMargin()
    {
        m_ptr -= m_consumed >> 3;
        m_consumed &= 7;
        m_container = loadLE64(m_ptr);
    }
    // Bytes of the stream before the container.
    std::size_t margin() const { return static_cast<std::size_t>(m_ptr - m_start); }
    const std::uint8_t* position() const { return m_ptr; }
    // Continues at a container that starts at `ptr`, inside the stream, with `consumed` bits of
    // it used: where a loop of its own that read the same bits has left off.
    void resumeAt(const std::uint8_t* ptr, unsigned consumed)
    {
        m_ptr = ptr;
        m_consumed = consumed;
        m_container = loadLE64(ptr);
    }
    // peek() for 1 to 64 - consumed() bits.
    std::uint64_t peekInContainer(unsigned n) const { return (m_container << m_consumed) >> (64 - n); }
    // read() for at most 64 - consumed() bits; no test for n == 0.
    std::uint64_t readInContainer(unsigned n)
    {
        const std::uint64_t v = ((m_container << m_consumed) >> 1) >> (63 - n);
        m_consumed += n;
        return v;
    }
    bool overflowed() const { return m_consumed > 64; }
    // At the first byte with every bit used.
    bool finished() const { return m_ptr == m_start && m_consumed == 64; }
    bool atFirstByte() const { return m_ptr == m_start; }
    unsigned consumed() const { return m_consumed; }

private:
    const std::uint8_t* m_start = nullptr;
    const std::uint8_t* m_ptr = nullptr;
    std::uint64_t m_container = 0;
    unsigned m_consumed = 0;
};

// The output window of one frame: history and the bytes of the current block.
struct ZstdOutputWindow {
    std::int64_t windowSize = 0;
    OutputSink* sink = nullptr;
    // capacity + 32 spare bytes; grown without clearing, only written bytes are ever read
    LargeBuffer buffer;
    std::size_t capacity = 0;
    std::size_t fill = 0;
    std::size_t writtenMark = 0;
    std::uint64_t movedOut = 0;
    std::size_t previousCycleLength = 0;
    std::size_t reservation = 0;
    std::size_t blockMaximum = 0;
    // The frame's declared content size, when it has one: the buffer never needs more than this
    // and one block's room, so it is allocated at that size at once instead of grown.
    std::optional<std::uint64_t> contentSize;
    bool writePerBlock = false;
    bool hashing = false;
    Xxh64* hash = nullptr;

    void reserve(std::size_t k);
    // Passes [writtenMark, fill) to the sink.
    void passOn();
    void endFrame();
    std::uint64_t produced() const { return movedOut + fill; }
};

// The bits that index a Huffman decoding table: those of the longest code allowed.
inline constexpr unsigned kHuffmanIndexBits = 11;

struct HuffmanDecodingTable {
    // The symbol in the high byte, the code's length in the low one.
    std::array<std::uint16_t, std::size_t{1} << kHuffmanIndexBits> entries{};
    unsigned tableLog = 0;
};

struct ZstdLiteralsDecoder {
    std::size_t destination = 0;
    std::size_t literalCount = 0;
    // Where this block's literals are: in the buffer at `destination`, or, for raw literals with
    // room behind them for the copies that read past their end, in the block content itself.
    const std::uint8_t* literals = nullptr;
    HuffmanDecodingTable huffman;
    bool hasTree = false;
    std::array<std::uint8_t, 256> weights{};
    std::array<std::int16_t, 256> counts{};
    std::array<std::uint32_t, 64> weightTable{};
    std::array<std::uint8_t, 64> spread{};
    std::array<std::uint16_t, 256> nextState{};
};

// One state of a sequence table: the value of its symbol and how to reach the next state.
// Each field is loaded on its own, so none waits for shifts and masks of the others.
struct SequenceTableEntry {
    std::uint32_t baseline = 0;
    std::uint8_t extraBits = 0;
    std::uint8_t stateBits = 0;
    // The next state less the bits read for it, as an index into the store.
    std::uint16_t nextBase = 0;
};

struct ZstdSequencesDecoder {
    ZstdSequencesDecoder();

    std::array<SequenceTableEntry, 1440> store{};
    std::array<std::uint32_t, 3> tableStart{};
    std::array<std::uint32_t, 3> accuracyLog{};
    std::array<std::uint32_t, 3> mode{};
    // Whether the offsets table gives far offsets enough weight for their history to be fetched
    // ahead of the copies.
    bool farOffsets = false;
    std::array<std::int16_t, 256> counts{};
    std::array<std::uint8_t, 512> spread{};
    std::array<std::uint16_t, 256> nextState{};
};

// Places the symbols of a decoding table's distribution over its tableSize states, as
// spreadFseSymbols does, and sets stateCounts to each symbol's number of states.
void spreadForDecoding(const std::int16_t* counts, int lastSymbol, int tableSize, std::uint8_t* spread,
                       std::uint16_t* stateCounts);

// Literals are read up to this many bytes past their end by the copies of the sequences.
inline constexpr std::size_t kLiteralOverread = 32;

// Literals section at content[start, end): writes the literals into buffer at literals.destination
// (raw ones may stay in the content when `readableAfterEnd` bytes after `end` can be read), sets
// the count and where they are, and returns the section's length.
std::size_t decodeLiterals(ZstdLiteralsDecoder& literals, const std::uint8_t* content, std::size_t start,
                           std::size_t end, std::size_t blockMaximum, std::uint8_t* buffer,
                           std::size_t readableAfterEnd = 0);

// FSE table description; returns the bytes used and sets the last symbol and the accuracy log.
std::size_t readFseTableDescription(const std::uint8_t* bytes, std::size_t start, std::size_t end,
                                    std::int16_t* counts, int largestSymbol, int largestLog, int& lastSymbol,
                                    int& accuracyLog);

void decodeSequences(ZstdSequencesDecoder& sequences, const std::uint8_t* content, std::size_t start,
                     std::size_t end, const ZstdLiteralsDecoder& literals, ZstdOutputWindow& window,
                     std::array<std::uint32_t, 3>& repeatOffsets);

}  // namespace codecs::detail
