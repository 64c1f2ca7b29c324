#pragma once

#include "codecs/detail/zstd_bit_writer.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace codecs {

// Cost in 1/256 bit of a symbol of probability x/256; entry 0 is 0.
extern const std::array<std::uint16_t, 256> inverseProbabilityLog256;

struct FseSymbolTransform {
    std::int32_t deltaNbBits = 0;
    std::int32_t deltaFindState = 0;
};

// The encoding side of one FSE table: the exact counterpart of the decoding table that a reader
// derives from the same distribution.
struct FseEncodingTable {
    FseEncodingTable(int maxTableLog, int maxSymbols)
        : nextState(std::size_t{1} << maxTableLog), transforms(static_cast<std::size_t>(maxSymbols))
    {
    }

    int tableLog = 0;
    int maxSymbol = -1;
    std::vector<std::uint16_t> nextState;
    std::vector<FseSymbolTransform> transforms;
};

// Scratch reused across table builds: spread, cumulative starts, description buffer.
struct FseScratch {
    std::array<std::uint8_t, 512> spread{};
    std::array<std::uint32_t, 258> cumulative{};
    std::array<std::int16_t, 256> normalized{};
    std::array<std::uint8_t, 512> description{};
};

int fseOptimalTableLog(int maxTableLog, std::uint64_t total, int maxSymbol);

// Fills `normalized` (maxSymbol + 1 values adding up to 2^tableLog, -1 counted as 1). Returns
// false when one symbol holds every count.
bool normalizeFseCounts(std::int16_t* normalized, const std::uint32_t* counts, std::uint64_t total, int maxSymbol,
                        int tableLog, bool useLowProbability);

// Writes the table description at out + position; returns its length in bytes.
std::size_t writeFseTableDescription(std::uint8_t* out, std::size_t position, const std::int16_t* normalized,
                                     int maxSymbol, int tableLog);

// Places the symbols of a distribution over a table of tableSize states. When `stateCounts` is
// given it receives each symbol's number of states (1 for the -1 symbols). Returns the highest
// position not taken by a -1 symbol.
int spreadFseSymbols(const std::int16_t* normalized, int maxSymbol, int tableSize, std::uint8_t* spread,
                     std::uint16_t* stateCounts = nullptr);

void buildFseTable(FseEncodingTable& table, const std::int16_t* normalized, int maxSymbol, int tableLog,
                   FseScratch& scratch);
// The one-state table of a stream that holds only `symbol`.
void buildFseRleTable(FseEncodingTable& table, int symbol, FseScratch& scratch);

std::uint64_t entropyCost(const std::uint32_t* counts, int maxSymbol, std::uint64_t total);
std::uint64_t predefinedTableCost(const std::int16_t* distribution, int accuracyLog, const std::uint32_t* counts,
                                  int maxSymbol);
// In 1/256 bit; negative when the table cannot code the counts.
std::int64_t repeatTableCost(const FseEncodingTable& table, const std::uint32_t* counts, int maxSymbol);
std::size_t fseHeaderCost(const std::uint32_t* counts, std::uint64_t total, int maxSymbol, int tableLog,
                          FseScratch& scratch);

// One coding state over a table. The table's arrays are held as raw pointers: byte stores of
// the bit writer may alias anything, and the pointers must not be reloaded after each of them.
class FseEncoderState {
public:
    void init(const FseEncodingTable& table, unsigned symbol)
    {
        m_nextState = table.nextState.data();
        m_transforms = table.transforms.data();
        m_tableLog = static_cast<unsigned>(table.tableLog);
        const FseSymbolTransform t = m_transforms[symbol];
        const std::uint32_t bits = static_cast<std::uint32_t>(t.deltaNbBits + 32768) >> 16;
        const std::uint32_t v = (bits << 16) - static_cast<std::uint32_t>(t.deltaNbBits);
        m_state = m_nextState[static_cast<std::size_t>(static_cast<std::int32_t>(v >> bits) + t.deltaFindState)];
    }
    void encode(detail::ZstdBitWriter& out, unsigned symbol)
    {
        const FseSymbolTransform t = m_transforms[symbol];
        const std::uint32_t bits = (m_state + static_cast<std::uint32_t>(t.deltaNbBits)) >> 16;
        out.addMasked(m_state, bits);
        m_state = m_nextState[static_cast<std::size_t>(static_cast<std::int32_t>(m_state >> bits) + t.deltaFindState)];
    }
    // As encode, for a caller that keeps the bit writer's room itself (at most 63 bits pending).
    void encodeUnchecked(detail::ZstdBitWriter& out, unsigned symbol)
    {
        const FseSymbolTransform t = m_transforms[symbol];
        const std::uint32_t bits = (m_state + static_cast<std::uint32_t>(t.deltaNbBits)) >> 16;
        out.addUnchecked(m_state & ((std::uint32_t{1} << bits) - 1), bits);
        m_state = m_nextState[static_cast<std::size_t>(static_cast<std::int32_t>(m_state >> bits) + t.deltaFindState)];
    }
    void flush(detail::ZstdBitWriter& out) const { out.addMasked(m_state, m_tableLog); }
    std::uint32_t state() const { return m_state; }

private:
    const std::uint16_t* m_nextState = nullptr;
    const FseSymbolTransform* m_transforms = nullptr;
    unsigned m_tableLog = 0;
    std::uint32_t m_state = 0;
};

}  // namespace codecs
