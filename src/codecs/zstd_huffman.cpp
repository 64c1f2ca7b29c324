#include "codecs/zstd_huffman.h"

#include "codecs/detail/zstd_bit_writer.h"
#include "codecs/zstd_errors.h"
#include "codecs/zstd_fse.h"
#include <algorithm>
#include <bit>
#include <cstring>

namespace codecs {
namespace {

constexpr std::uint32_t kNoLeaf = 0xF0F0F0F0;
constexpr std::uint32_t kUnbuiltNode = 1u << 30;
constexpr int kFirstNode = 256;

int bitWidth(std::uint64_t x) { return static_cast<int>(std::bit_width(x)); }

int bucketOf(std::uint32_t count) { return count <= 164 ? static_cast<int>(count) : bitWidth(count) - 1 + 158; }

// Descending sort of leaves [low, high] by count. The exact steps fix the order of equal counts.
void sortBucket(HuffmanTable& t, int low, int high)
{
    auto swapLeaves = [&t](int a, int b) {
        std::swap(t.nodeCount[a], t.nodeCount[b]);
        std::swap(t.nodeSymbol[a], t.nodeSymbol[b]);
    };
    if (high - low < 8) {
        for (int i = low + 1; i <= high; ++i) {
            const std::uint32_t count = t.nodeCount[i];
            const std::uint16_t symbol = t.nodeSymbol[i];
            int j = i;
            while (j > low && t.nodeCount[j - 1] < count) {
                t.nodeCount[j] = t.nodeCount[j - 1];
                t.nodeSymbol[j] = t.nodeSymbol[j - 1];
                --j;
            }
            t.nodeCount[j] = count;
            t.nodeSymbol[j] = symbol;
        }
        return;
    }
    while (low < high) {
        const std::uint32_t pivot = t.nodeCount[high];
        int front = low;
        for (int i = low; i < high; ++i) {
            if (t.nodeCount[i] > pivot)
                swapLeaves(i, front++);
        }
        swapLeaves(front, high);
        const int p = front;
        if (p - low < high - p) {
            sortBucket(t, low, p - 1);
            low = p + 1;
        } else {
            sortBucket(t, p + 1, high);
            high = p - 1;
        }
    }
}

std::int64_t weightedBits(const HuffmanTable& table, const std::uint32_t* counts)
{
    std::int64_t bits = 0;
    for (int s = 0; s <= table.maxSymbol; ++s)
        bits += std::int64_t{counts[s]} * table.length[s];
    return bits;
}

void buildLimited(HuffmanTable& table, const std::uint32_t* counts, int target)
{
    detail::sortHuffmanLeaves(table, counts);
    detail::buildHuffmanTree(table);
    table.tableLog = detail::limitHuffmanDepth(table, target);
    detail::assignHuffmanCodes(table);
}

// The weights coded with two interleaved FSE states; returns the length or 0 when not usable.
int writeFseWeights(std::uint8_t* out, const std::uint8_t* weights, int count)
{
    std::uint32_t histogram[13] = {};
    int maxWeight = 0;
    for (int i = 0; i < count; ++i) {
        ++histogram[weights[i]];
        maxWeight = std::max<int>(maxWeight, weights[i]);
    }
    const int tableLog = fseOptimalTableLog(6, static_cast<std::uint64_t>(count), maxWeight);
    FseScratch scratch;
    if (!normalizeFseCounts(scratch.normalized.data(), histogram, static_cast<std::uint64_t>(count), maxWeight,
                            tableLog, false))
        return 0;
    std::size_t length = writeFseTableDescription(out, 0, scratch.normalized.data(), maxWeight, tableLog);
    FseEncodingTable fse(6, 13);
    buildFseTable(fse, scratch.normalized.data(), maxWeight, tableLog, scratch);

    detail::ZstdBitWriter bits(out + length);
    FseEncoderState states[2];
    // The reader takes even positions from the first state and odd ones from the second; both
    // end on their initial states.
    states[(count - 1) & 1].init(fse, weights[count - 1]);
    states[(count - 2) & 1].init(fse, weights[count - 2]);
    for (int i = count - 3; i >= 0; --i)
        states[i & 1].encode(bits, weights[i]);
    states[1].flush(bits);
    states[0].flush(bits);
    length += bits.finish();
    return static_cast<int>(length);
}

std::size_t compressStream(const HuffmanTable& table, std::uint8_t* out, const std::uint8_t* literals,
                           std::size_t start, std::size_t end)
{
    detail::ZstdBitWriter bits(out);
    std::size_t i = end;
    // Four codes of at most 11 bits fit behind the 7 bits a flush may leave.
    for (; i >= start + 4; i -= 4) {
        for (std::size_t k = 1; k <= 4; ++k) {
            const std::uint8_t symbol = literals[i - k];
            bits.addUnchecked(table.code[symbol], table.length[symbol]);
        }
        bits.flushWholeBytes();
    }
    for (; i > start; --i) {
        const std::uint8_t symbol = literals[i - 1];
        bits.add(table.code[symbol], table.length[symbol]);
    }
    return bits.finish();
}

}  // namespace

namespace detail {

int fastHuffmanTableLog(std::size_t literalCount, int maxSymbol)
{
    int t = HuffmanTable::kMaxTableLog;
    const int x = bitWidth(literalCount - 1) - 2;
    if (x >= 0 && x < HuffmanTable::kMaxTableLog)
        t = x;
    t = std::max(t, std::min(bitWidth(literalCount), bitWidth(static_cast<std::uint64_t>(maxSymbol)) + 1));
    return std::max(t, 5);
}

void sortHuffmanLeaves(HuffmanTable& t, const std::uint32_t* counts)
{
    std::fill(t.bucketStart.begin(), t.bucketStart.end(), 0u);
    int leaves = 0;
    for (int s = 0; s <= t.maxSymbol; ++s) {
        if (counts[s] != 0) {
            ++t.bucketStart[bucketOf(counts[s])];
            ++leaves;
        }
    }
    // Highest bucket first.
    std::uint32_t position = 0;
    for (int b = 191; b >= 0; --b) {
        const std::uint32_t size = t.bucketStart[b];
        t.bucketStart[b] = position;
        t.bucketCursor[b] = position;
        position += size;
    }
    for (int s = 0; s <= t.maxSymbol; ++s) {
        if (counts[s] == 0)
            continue;
        const std::uint32_t at = t.bucketCursor[bucketOf(counts[s])]++;
        t.nodeCount[at] = counts[s];
        t.nodeSymbol[at] = static_cast<std::uint16_t>(s);
    }
    for (int b = 164; b < 190; ++b) {
        const int low = static_cast<int>(t.bucketStart[b]);
        const int high = static_cast<int>(t.bucketCursor[b]) - 1;
        if (high > low)
            sortBucket(t, low, high);
    }
    t.leafCount = leaves;
}

void buildHuffmanTree(HuffmanTable& t)
{
    const int last = t.leafCount - 1;
    const int root = kFirstNode + last - 1;
    for (int n = kFirstNode; n <= root + 1; ++n)
        t.nodeCount[n] = kUnbuiltNode;
    t.nodeCount[kFirstNode] = t.nodeCount[last] + t.nodeCount[last - 1];
    t.nodeParent[last] = t.nodeParent[last - 1] = kFirstNode;
    int nextNode = kFirstNode + 1;
    int leaf = last - 2;
    int node = kFirstNode;
    auto takeSmallest = [&]() {
        if (leaf >= 0 && t.nodeCount[leaf] < t.nodeCount[node])
            return leaf--;
        return node++;
    };
    while (nextNode <= root) {
        const int a = takeSmallest();
        const int b = takeSmallest();
        t.nodeCount[nextNode] = t.nodeCount[a] + t.nodeCount[b];
        t.nodeParent[a] = t.nodeParent[b] = static_cast<std::uint16_t>(nextNode);
        ++nextNode;
    }
    t.nodeLength[root] = 0;
    for (int n = root - 1; n >= kFirstNode; --n)
        t.nodeLength[n] = static_cast<std::uint8_t>(t.nodeLength[t.nodeParent[n]] + 1);
    for (int i = 0; i <= last; ++i)
        t.nodeLength[i] = static_cast<std::uint8_t>(t.nodeLength[t.nodeParent[i]] + 1);
}

int limitHuffmanDepth(HuffmanTable& t, int target)
{
    const int last = t.leafCount - 1;
    const int largest = t.nodeLength[last];
    if (largest <= target)
        return largest;

    std::int64_t excess = 0;
    const std::int64_t baseCost = std::int64_t{1} << (largest - target);
    int n = last;
    while (n >= 0 && t.nodeLength[n] > target) {
        excess += baseCost - (std::int64_t{1} << (largest - t.nodeLength[n]));
        t.nodeLength[n] = static_cast<std::uint8_t>(target);
        --n;
    }
    excess >>= (largest - target);

    std::fill(t.rankLast.begin(), t.rankLast.end(), kNoLeaf);
    for (int i = 0; i <= last; ++i) {
        const int rank = target - t.nodeLength[i];
        if (rank >= 1)
            t.rankLast[rank] = static_cast<std::uint32_t>(i);
    }
    const int maxRank = static_cast<int>(t.rankLast.size()) - 1;

    while (excess > 0) {
        int r = bitWidth(static_cast<std::uint64_t>(excess));
        r = std::min(r, maxRank);
        for (; r > 1; --r) {
            const std::uint32_t high = t.rankLast[r];
            const std::uint32_t low = t.rankLast[r - 1];
            if (high == kNoLeaf)
                continue;
            if (low == kNoLeaf)
                break;
            if (t.nodeCount[high] <= 2 * std::uint64_t{t.nodeCount[low]})
                break;
        }
        while (r <= maxRank && t.rankLast[r] == kNoLeaf)
            ++r;
        if (r > maxRank)
            throw ZstdHuffmanEncoderException("No rank left to widen");
        const std::uint32_t leafIndex = t.rankLast[r];
        ++t.nodeLength[leafIndex];
        excess -= std::int64_t{1} << (r - 1);
        if (t.rankLast[r - 1] == kNoLeaf)
            t.rankLast[r - 1] = leafIndex;
        if (leafIndex == 0) {
            t.rankLast[r] = kNoLeaf;
        } else {
            --t.rankLast[r];
            if (t.nodeLength[t.rankLast[r]] != target - r)
                t.rankLast[r] = kNoLeaf;
        }
    }

    int scan = last;
    while (excess < 0) {
        if (t.rankLast[1] == kNoLeaf) {
            while (scan >= 0 && t.nodeLength[scan] == target)
                --scan;
            --t.nodeLength[scan + 1];
            t.rankLast[1] = static_cast<std::uint32_t>(scan + 1);
        } else {
            --t.nodeLength[t.rankLast[1] + 1];
            ++t.rankLast[1];
        }
        ++excess;
    }
    int deepest = 0;
    for (int i = 0; i <= last; ++i)
        deepest = std::max<int>(deepest, t.nodeLength[i]);
    return deepest;
}

void assignHuffmanCodes(HuffmanTable& t)
{
    std::fill(t.length.begin(), t.length.end(), std::uint8_t{0});
    std::fill(t.lengthCount.begin(), t.lengthCount.end(), std::uint16_t{0});
    for (int i = 0; i < t.leafCount; ++i) {
        t.length[t.nodeSymbol[i]] = t.nodeLength[i];
        ++t.lengthCount[t.nodeLength[i]];
    }
    const int longest = t.tableLog;
    t.lengthStart[longest] = 0;
    for (int len = longest - 1; len >= 1; --len)
        t.lengthStart[len] = static_cast<std::uint16_t>((t.lengthStart[len + 1] + t.lengthCount[len + 1]) >> 1);
    std::array<std::uint16_t, 12> next = t.lengthStart;
    for (int s = 0; s <= t.maxSymbol; ++s) {
        if (t.length[s] != 0)
            t.code[s] = next[t.length[s]]++;
    }
}

}  // namespace detail

bool buildHuffmanTable(HuffmanTable& table, const std::uint32_t* counts, std::size_t literalCount)
{
    int maxSymbol = 0;
    int distinct = 0;
    for (int s = 0; s < 256; ++s) {
        if (counts[s] != 0) {
            maxSymbol = s;
            ++distinct;
        }
    }
    table.maxSymbol = maxSymbol;
    if (distinct < 2)
        return false;

    if (!table.searchTableLog) {
        buildLimited(table, counts, detail::fastHuffmanTableLog(literalCount, maxSymbol));
        return true;
    }

    const int lowest = bitWidth(static_cast<std::uint64_t>(distinct));
    std::int64_t best = std::int64_t{1} << 62;
    int choice = HuffmanTable::kMaxTableLog;
    for (int log = lowest; log <= HuffmanTable::kMaxTableLog; ++log) {
        buildLimited(table, counts, log);
        if (table.tableLog < log && log > lowest)
            break;
        const int description = writeHuffmanTableDescription(table, table.scratch.data(), 0);
        if (description < 0)
            continue;
        const std::int64_t size = description + (weightedBits(table, counts) >> 3);
        if (size > best + 1)
            break;
        if (size < best) {
            best = size;
            choice = log;
        }
    }
    buildLimited(table, counts, choice);
    return true;
}

int writeHuffmanTableDescription(HuffmanTable& table, std::uint8_t* out, std::size_t position)
{
    const int count = table.maxSymbol;  // the last weight is implied
    std::uint8_t weights[256];
    int histogram[16] = {};
    for (int s = 0; s < count; ++s) {
        weights[s] = table.length[s] == 0 ? 0 : static_cast<std::uint8_t>(table.tableLog + 1 - table.length[s]);
        ++histogram[weights[s]];
    }
    const bool oneValue = std::any_of(std::begin(histogram), std::end(histogram), [count](int h) { return h == count; });
    const bool anyRepeat = std::any_of(std::begin(histogram), std::end(histogram), [](int h) { return h >= 2; });
    if (count > 2 && !oneValue && anyRepeat) {
        std::uint8_t packed[512];
        const int length = writeFseWeights(packed, weights, count);
        if (length > 1 && length < count / 2) {
            out[position] = static_cast<std::uint8_t>(length);
            std::memcpy(out + position + 1, packed, static_cast<std::size_t>(length));
            return length + 1;
        }
    }
    if (count > 128)
        return -1;
    out[position] = static_cast<std::uint8_t>(127 + count);
    std::uint8_t* p = out + position + 1;
    for (int i = 0; i < count; i += 2) {
        const std::uint8_t low = i + 1 < count ? weights[i + 1] : 0;
        *p++ = static_cast<std::uint8_t>((weights[i] << 4) | low);
    }
    return 1 + (count + 1) / 2;
}

std::int64_t huffmanEncodedSize(const HuffmanTable& table, const std::uint32_t* counts)
{
    std::int64_t bits = 0;
    for (int s = 0; s < 256; ++s) {
        if (counts[s] == 0)
            continue;
        if (s > table.maxSymbol || table.length[s] == 0)
            return -1;
        bits += std::int64_t{counts[s]} * table.length[s];
    }
    return bits;
}

int huffmanCompressLiterals(const HuffmanTable& table, std::uint8_t* out, std::size_t position,
                            const std::uint8_t* literals, std::size_t start, std::size_t end)
{
    const std::size_t n = end - start;
    if (n < 256) {
        const std::size_t length = compressStream(table, out + position, literals, start, end);
        return length == 0 ? -1 : static_cast<int>(length);
    }
    const std::size_t segment = (n + 3) / 4;
    std::uint8_t* jump = out + position;
    std::size_t written = 6;
    std::size_t from = start;
    for (int stream = 0; stream < 4; ++stream) {
        const std::size_t to = stream == 3 ? end : from + segment;
        const std::size_t length = compressStream(table, out + position + written, literals, from, to);
        if (length == 0 || (stream < 3 && length > 65535))
            return -1;
        if (stream < 3) {
            jump[2 * stream] = static_cast<std::uint8_t>(length);
            jump[2 * stream + 1] = static_cast<std::uint8_t>(length >> 8);
        }
        written += length;
        from = to;
    }
    return static_cast<int>(written);
}

}  // namespace codecs
