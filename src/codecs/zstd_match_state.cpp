#include "codecs/zstd_match_state.h"

#include "codecs/codec_exception.h"
#include "codecs/zstd_lazy.h"
#include "codecs/zstd_optimal.h"
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace codecs {
namespace {


void lowerEntries(std::vector<std::uint32_t>& table, std::uint32_t amount)
{
    for (std::uint32_t& v : table)
        v = v <= amount ? 0 : v - amount;
}

void lowerTreeEntries(std::vector<std::uint32_t>& table, std::uint32_t amount)
{
    for (std::uint32_t& v : table) {
        if (v == 1)
            continue;
        v = v < amount + 2 ? 0 : v - amount;
    }
}

std::uint32_t lowered(std::uint32_t v, std::uint32_t amount) { return v > amount ? v - amount : 0; }

}  // namespace

ZstdMatchState::ZstdMatchState(const ZstdParameters& parameters) : m_parameters(parameters)
{
    const ZstdParameters& p = parameters;
    const int kind = p.matcherKind;
    const bool rowMode = p.usesRowHash();
    hashTable.assign(rowMode ? 1 : std::size_t{1} << p.hashLog, 0);
    const bool hasChain = kind == 1 || kind >= 4 || ((kind == 2 || kind == 3) && !rowMode);
    chainTable.assign(hasChain ? std::size_t{1} << p.chainLog : 1, 0);
    treeMask = kind >= 4 ? (1u << (p.chainLog - 1)) - 1 : 0;
    rowLog = std::clamp(p.searchLog, 4, 6);
    rowMask = (1u << rowLog) - 1;
    if (rowMode) {
        rowTable.assign(std::size_t{1} << p.hashLog, 0);
        tagTable.assign(std::max<std::size_t>(std::size_t{1} << (p.hashLog - 3), 1), 0);
    }
    searchBudget = 1u << p.searchLog;
    if (kind <= 3)
        searchBudget = std::min(searchBudget, rowMask + 1);
    searchMethod = p.searchMethod();
    const int width = std::max(p.minMatch, 4);
    hashMultiplier = zstdHashMultiplier(width);
    hashShift = 64 - p.hashLog;
    rowHashShift = 56 + rowLog - p.hashLog;
    hash3Log = p.minMatch == 3 ? std::min(p.windowLog, 17) : 0;
    hash3Table.assign(p.minMatch == 3 ? std::size_t{1} << hash3Log : 1, 0);
    optimalMatchWidth = p.minMatch == 3 ? 3 : 4;
}

std::size_t ZstdMatchState::tableEntries() const
{
    return hashTable.size() + chainTable.size() + rowTable.size() + hash3Table.size();
}

void ZstdMatchState::clearTables()
{
    std::fill(hashTable.begin(), hashTable.end(), 0u);
    std::fill(chainTable.begin(), chainTable.end(), 0u);
    std::fill(rowTable.begin(), rowTable.end(), 0u);
    std::fill(tagTable.begin(), tagTable.end(), 0ull);
    std::fill(hash3Table.begin(), hash3Table.end(), 0u);
    nextToUpdate = 0;
    nextToUpdate3 = 0;
    dictionaryEnd = 0;
}

void ZstdMatchState::lowerPositions(std::uint32_t amount)
{
    if (m_parameters.matcherKind >= 4) {
        lowerTreeEntries(hashTable, amount);
        lowerTreeEntries(chainTable, amount);
    } else {
        lowerEntries(hashTable, amount);
        lowerEntries(chainTable, amount);
    }
    lowerEntries(rowTable, amount);
    lowerEntries(hash3Table, amount);
    nextToUpdate = lowered(nextToUpdate, amount);
    nextToUpdate3 = lowered(nextToUpdate3, amount);
    prefixStart = lowered(prefixStart, amount);
    dictionaryEnd = lowered(dictionaryEnd, amount);
    if (longDistance)
        longDistance->lowerPositions(amount);
}

void ZstdMatchState::startSegment(std::uint32_t position)
{
    prefixStart = position;
    nextToUpdate = position;
}

void ZstdMatchState::buildSequences(ZstdWindowView buffer, std::uint32_t blockStart, std::uint32_t blockEnd,
                                    std::uint32_t lowLimit, ZstdSequenceStore& store,
                                    ZstdRepeatOffsets& repeatOffsets)
{
    store.clear();
    lazySkipping = false;
    nextToUpdate = std::max(nextToUpdate, lowLimit);
    if (blockStart > nextToUpdate + 384)
        nextToUpdate = blockStart - std::min<std::uint32_t>(192, blockStart - nextToUpdate - 384);
    splitWindow = lowLimit < prefixStart;

    const std::int64_t windowStart = std::int64_t{blockEnd} - m_parameters.windowSize();
    const std::uint32_t lowest = static_cast<std::uint32_t>(std::max<std::int64_t>(lowLimit, windowStart));
    const detail::FastFinderArguments arguments{*this, buffer, blockStart, blockEnd, lowLimit, store, repeatOffsets};
    switch (m_parameters.matcherKind) {
    case 0:
        lowest < prefixStart ? detail::compressBlockFastSplit(arguments) : detail::compressBlockFast(arguments);
        break;
    case 1:
        lowest < prefixStart ? detail::compressBlockDoubleFastSplit(arguments)
                             : detail::compressBlockDoubleFast(arguments);
        break;
    case 2:
    case 3:
    case 4: detail::compressBlockLazy(arguments); break;
    case 5: detail::compressBlockOptimal(arguments); break;
    default:
        // Every strategy maps to one of the kinds above; another kind is a fault of ours.
        throw CodecException(std::string("zstd: no block compressor for the ") +
                             zstdStrategyName(m_parameters.strategy) + " strategy's matcher kind " +
                             std::to_string(m_parameters.matcherKind));
    }
}

void storeLastLiterals(ZstdSequenceStore& store, ZstdWindowView buffer, std::size_t anchor, std::size_t blockEnd)
{
    const std::size_t length = blockEnd - anchor;
    if (length > 0)
        std::memcpy(store.literals.data() + store.literalCount, buffer.data + anchor, length);
    store.literalCount += length;
}

}  // namespace codecs
