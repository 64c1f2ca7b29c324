// The literals section of compressed zstd blocks: raw, RLE and Huffman-coded literals.

#include "codecs/zstd_dec_internal.h"
#include "codecs/zstd_fse.h"
#include <algorithm>

namespace codecs::detail {

namespace {

unsigned bitLength(std::uint32_t v)
{
    return v == 0 ? 0 : 32u - static_cast<unsigned>(std::countl_zero(v));
}

void buildHuffmanTable(ZstdLiteralsDecoder& state, std::size_t count)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned w = state.weights[i];
        if (w > 11)
            throw ZstdHuffmanException("Weight " + std::to_string(w) + " exceeds the longest code allowed");
        if (w > 0)
            sum += 1u << (w - 1);
    }
    if (sum == 0)
        throw ZstdHuffmanException("Every weight is zero");
    const unsigned tableLog = bitLength(sum);
    if (tableLog > 11)
        throw ZstdHuffmanException("Table log " + std::to_string(tableLog) + " is too large");
    const std::uint32_t rest = (1u << tableLog) - sum;
    if (rest == 0 || (rest & (rest - 1)) != 0)
        throw ZstdHuffmanException("Weights do not complete a Huffman tree");
    const unsigned lastWeight = bitLength(rest);  // log2(rest) + 1
    if (count >= 256)
        throw ZstdHuffmanException("Too many weights");
    state.weights[count] = static_cast<std::uint8_t>(lastWeight);
    const std::size_t symbols = count + 1;
    std::size_t weightOne = 0;
    for (std::size_t i = 0; i < symbols; ++i)
        weightOne += state.weights[i] == 1;
    if (weightOne < 2 || weightOne % 2 != 0)
        throw ZstdHuffmanException("A complete tree needs an even count of two or more longest codes, not " +
                                   std::to_string(weightOne));
    HuffmanDecodingTable& table = state.huffman;
    table.tableLog = tableLog;
    // The table is indexed by 11 bits whatever the tree's depth: a code of n bits owns
    // 2^(11 - n) entries, so the readers' shifts do not depend on the tree.
    const unsigned widen = kHuffmanIndexBits - tableLog;
    // Entries go in groups by weight from 1 upwards, symbols in order within a group: each
    // weight's group starts where the lighter ones end. The symbols are sorted by weight first,
    // so that each group is written with stores of its own width and no test per symbol.
    std::size_t start[13] = {};
    std::size_t symbolsOf[13] = {};
    for (std::size_t s = 0; s < symbols; ++s) {
        start[state.weights[s] + 1] += (std::size_t{1} << state.weights[s] >> 1) << widen;
        ++symbolsOf[state.weights[s]];
    }
    start[1] = 0;
    for (unsigned w = 2; w <= 12; ++w)
        start[w] += start[w - 1];
    std::size_t rank[13] = {};
    for (unsigned w = 2; w <= 12; ++w)
        rank[w] = rank[w - 1] + symbolsOf[w - 1];
    std::uint8_t byWeight[256];
    for (std::size_t s = 0; s < symbols; ++s) {
        const unsigned w = state.weights[s];
        if (w > 0)
            byWeight[rank[w]++] = static_cast<std::uint8_t>(s);
    }
    std::uint16_t* entries = table.entries.data();
    const std::uint8_t* symbol = byWeight;
    for (unsigned w = 1; w <= tableLog; ++w) {
        const std::size_t span = std::size_t{1} << (w - 1 + widen);
        const std::uint64_t bits = tableLog + 1 - w;
        std::uint16_t* out = entries + start[w];
        const std::uint8_t* const end = symbol + symbolsOf[w];
        // Four entries in one 64-bit pattern.
        auto pattern = [&](std::uint8_t s) { return (std::uint64_t{s} << 8 | bits) * 0x0001000100010001ull; };
        if (span == 1) {
            for (; symbol < end; ++symbol, ++out)
                *out = static_cast<std::uint16_t>(std::uint64_t{*symbol} << 8 | bits);
        } else if (span == 2) {
            for (; symbol < end; ++symbol, out += 2) {
                const auto two = static_cast<std::uint32_t>(pattern(*symbol));
                std::memcpy(out, &two, 4);
            }
        } else {
            for (; symbol < end; ++symbol, out += span) {
                const std::uint64_t four = pattern(*symbol);
                for (std::size_t i = 0; i < span; i += 4)
                    std::memcpy(out + i, &four, 8);
            }
        }
    }
}

std::size_t decodeFseWeights(ZstdLiteralsDecoder& state, const std::uint8_t* data, std::size_t size)
{
    int lastSymbol = 0;
    int accuracyLog = 0;
    std::fill(state.counts.begin(), state.counts.end(), 0);
    const std::size_t used = readFseTableDescription(data, 0, size, state.counts.data(), 255, 6, lastSymbol, accuracyLog);
    const int tableSize = 1 << accuracyLog;
    spreadForDecoding(state.counts.data(), lastSymbol, tableSize, state.spread.data(), state.nextState.data());
    for (int u = 0; u < tableSize; ++u) {
        const unsigned symbol = state.spread[static_cast<std::size_t>(u)];
        const unsigned x = state.nextState[symbol]++;
        const unsigned bits = static_cast<unsigned>(accuracyLog) - (bitLength(x) - 1);
        const unsigned base = (x << bits) - static_cast<unsigned>(tableSize);
        state.weightTable[static_cast<std::size_t>(u)] = symbol | bits << 8 | base << 16;
    }
    ReverseBitReader reader;
    if (!reader.init(data + used, size - used))
        throw ZstdHuffmanException("Weight bitstream is empty or unterminated");
    const auto al = static_cast<unsigned>(accuracyLog);
    std::uint32_t state1 = static_cast<std::uint32_t>(reader.read(al));
    std::uint32_t state2 = static_cast<std::uint32_t>(reader.read(al));
    reader.reload();
    if (reader.overflowed())
        throw ZstdHuffmanException("Weight bitstream lacks its two initial states");
    std::size_t count = 0;
    auto emit = [&](std::uint32_t s) {
        if (count >= 255)
            throw ZstdHuffmanException("Too many weights");
        state.weights[count++] = static_cast<std::uint8_t>(state.weightTable[s] & 0xFF);
    };
    auto update = [&](std::uint32_t& s) {
        const std::uint32_t entry = state.weightTable[s];
        const unsigned bits = (entry >> 8) & 0xFF;
        s = (entry >> 16) + static_cast<std::uint32_t>(reader.read(bits));
        s &= static_cast<std::uint32_t>(tableSize - 1);
        reader.reload();
    };
    for (;;) {
        emit(state1);
        update(state1);
        if (reader.overflowed()) {
            emit(state2);
            break;
        }
        emit(state2);
        update(state2);
        if (reader.overflowed()) {
            emit(state1);
            break;
        }
    }
    return count;
}

// Returns the number of bytes the tree description took.
std::size_t readTreeDescription(ZstdLiteralsDecoder& state, const std::uint8_t* content, std::size_t start,
                                std::size_t end)
{
    if (start >= end)
        throw ZstdHuffmanException("Tree description is empty");
    const unsigned header = content[start];
    std::size_t count;
    std::size_t length;
    if (header < 128) {
        if (end - start - 1 < header)
            throw ZstdHuffmanException("Compressed weights are truncated");
        count = decodeFseWeights(state, content + start + 1, header);
        length = 1 + header;
    } else {
        count = header - 127;
        const std::size_t bytes = (count + 1) / 2;
        if (end - start - 1 < bytes)
            throw ZstdHuffmanException("Direct weights are truncated");
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t b = content[start + 1 + i / 2];
            state.weights[i] = static_cast<std::uint8_t>(i % 2 == 0 ? b >> 4 : b & 0xF);
        }
        length = 1 + bytes;
    }
    buildHuffmanTable(state, count);
    state.hasTree = true;
    return length;
}

void decodeShortPath(const HuffmanDecodingTable& table, const std::uint8_t* stream, std::size_t size,
                     std::uint8_t* out, std::size_t count)
{
    if (count == 0) {
        if (size != 1 || stream[0] != 0x01)
            throw ZstdHuffmanException("Stream owes no symbol but carries bits");
        return;
    }
    ReverseBitReader reader;
    if (!reader.init(stream, size))
        throw ZstdHuffmanException("Stream is empty or unterminated");
    for (std::size_t i = 0; i < count; ++i) {
        reader.reload();
        if (reader.overflowed())
            throw ZstdHuffmanException("Stream is shorter than its literals");
        const std::uint16_t entry = table.entries[reader.peek(kHuffmanIndexBits)];
        out[i] = static_cast<std::uint8_t>(entry >> 8);
        reader.skip(entry & 0xFF);
    }
    reader.reload();
    if (!reader.finished())
        throw ZstdHuffmanException("Stream length does not match its literals");
}

void decodeLiteralStream(const HuffmanDecodingTable& table, const std::uint8_t* stream, std::size_t size,
                         std::uint8_t* out, std::size_t count)
{
    if (count == 0 || size < 8) {
        decodeShortPath(table, stream, size, out, count);
        return;
    }
    ReverseBitReader reader;
    if (!reader.init(stream, size))
        throw ZstdHuffmanException("Stream ends in a zero byte");
    for (std::size_t i = 0; i < count; ++i) {
        if (reader.consumed() > 48) {
            reader.reload();
            if (reader.overflowed())
                throw ZstdHuffmanException("Stream is shorter than its literals");
        }
        const std::uint16_t entry = table.entries[reader.peek(kHuffmanIndexBits)];
        out[i] = static_cast<std::uint8_t>(entry >> 8);
        reader.skip(entry & 0xFF);
    }
    reader.reload();
    if (!reader.finished())
        throw ZstdHuffmanException("Stream length does not match its literals");
}

void decodeFourStreams(const HuffmanDecodingTable& table, const std::uint8_t* data, std::size_t size,
                       std::uint8_t* out, std::size_t count)
{
    if (size < 10)
        throw ZstdLiteralsException("Four streams need at least ten bytes");
    if (count < 6)
        throw ZstdLiteralsException("Four streams need at least six literals");
    const std::size_t s1 = data[0] | static_cast<std::size_t>(data[1]) << 8;
    const std::size_t s2 = data[2] | static_cast<std::size_t>(data[3]) << 8;
    const std::size_t s3 = data[4] | static_cast<std::size_t>(data[5]) << 8;
    if (s1 == 0 || s2 == 0 || s3 == 0)
        throw ZstdLiteralsException("Jump table declares an empty stream");
    if (s1 + s2 + s3 + 6 >= size)
        throw ZstdLiteralsException("Jump table overruns the streams");
    const std::size_t sizes[4] = {s1, s2, s3, size - 6 - s1 - s2 - s3};
    const std::size_t share = (count + 3) / 4;
    const std::size_t counts[4] = {share, share, share, count - 3 * share};
    const std::uint8_t* starts[4];
    starts[0] = data + 6;
    for (int i = 1; i < 4; ++i)
        starts[i] = starts[i - 1] + sizes[i - 1];
    std::uint8_t* outs[4] = {out, out + share, out + 2 * share, out + 3 * share};
    if (std::min({sizes[0], sizes[1], sizes[2], sizes[3]}) < 8) {
        for (int i = 0; i < 4; ++i)
            decodeShortPath(table, starts[i], sizes[i], outs[i], counts[i]);
        return;
    }
    ReverseBitReader readers[4];
    for (int i = 0; i < 4; ++i) {
        if (!readers[i].init(starts[i], sizes[i]))
            throw ZstdHuffmanException("Stream ends in a zero byte");
    }
    const auto* entries = table.entries.data();
    std::size_t done = 0;
    // The fast loop decodes 5 literals of each stream per round: at most 55 bits, which the 57 a
    // reload leaves hold. A reload moves a stream back by at most 8 bytes, so a stream with m
    // bytes before its container has room for m / 8 rounds with plain reloads and no test; the
    // rest goes through the careful loop below, which reads the same bits.
    for (;;) {
        std::size_t rounds = (counts[3] >= 5 + done ? counts[3] - 4 - done : 0) / 5;
        for (const ReverseBitReader& r : readers)
            rounds = std::min(rounds, r.margin() / 8);
        if (rounds == 0)
            break;
        const std::uint8_t* p0 = readers[0].position();
        const std::uint8_t* p1 = readers[1].position();
        const std::uint8_t* p2 = readers[2].position();
        const std::uint8_t* p3 = readers[3].position();
        unsigned c0 = readers[0].consumed();
        unsigned c1 = readers[1].consumed();
        unsigned c2 = readers[2].consumed();
        unsigned c3 = readers[3].consumed();
        std::uint8_t* o = out + done;
        // Each stream's unread bits are kept at the top of a word that each code shifts on by
        // its length: the next index is one shift of that word away, so a literal waits on one
        // load and two shifts of the one before.
        auto five = [&](const std::uint8_t*& p, unsigned& consumed, std::uint8_t* to) __attribute__((always_inline)) {
            p -= consumed >> 3;
            consumed &= 7;
            std::uint64_t bits = loadLE64(p) << consumed;
            for (std::size_t k = 0; k < 5; ++k) {
                const std::uint16_t entry = entries[bits >> (64 - kHuffmanIndexBits)];
                to[k] = static_cast<std::uint8_t>(entry >> 8);
                bits <<= entry & 0x3F;
                consumed += entry & 0xFF;
            }
        };
        done += 5 * rounds;
        for (; rounds > 0; --rounds, o += 5) {
            five(p0, c0, o);
            five(p1, c1, o + share);
            five(p2, c2, o + 2 * share);
            five(p3, c3, o + 3 * share);
        }
        readers[0].resumeAt(p0, c0);
        readers[1].resumeAt(p1, c1);
        readers[2].resumeAt(p2, c2);
        readers[3].resumeAt(p3, c3);
    }
    // Streams 1 to 3 hold `share` literals, stream 4 at most that many.
    while (done < share) {
        for (int i = 0; i < 4; ++i) {
            if (!readers[i].reload())
                throw ZstdHuffmanException("A stream is shorter than its literals");
        }
        const std::size_t steps = std::min<std::size_t>(4, share - done);
        for (std::size_t k = 0; k < steps; ++k, ++done) {
            for (int i = 0; i < 4; ++i) {
                if (done >= counts[i])
                    continue;
                const std::uint16_t entry = entries[readers[i].peek(kHuffmanIndexBits)];
                outs[i][done] = static_cast<std::uint8_t>(entry >> 8);
                readers[i].skip(entry & 0xFF);
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        readers[i].reload();
        if (!readers[i].finished())
            throw ZstdHuffmanException("A stream was not consumed to its end");
    }
}

}  // namespace

std::size_t decodeLiterals(ZstdLiteralsDecoder& literals, const std::uint8_t* content, std::size_t start,
                           std::size_t end, std::size_t blockMaximum, std::uint8_t* buffer,
                           std::size_t readableAfterEnd)
{
    if (start >= end)
        throw ZstdLiteralsException("Literals section is empty");
    const std::uint8_t* p = content + start;
    const std::size_t available = end - start;
    const unsigned type = p[0] & 3;
    const unsigned sizeFormat = (p[0] >> 2) & 3;
    std::uint8_t* destination = buffer + literals.destination;
    literals.literals = destination;
    if (type < 2) {
        std::size_t headerSize;
        std::size_t size;
        if ((sizeFormat & 1) == 0) {
            headerSize = 1;
            size = p[0] >> 3;
        } else if (sizeFormat == 1) {
            headerSize = 2;
            if (available < 2)
                throw ZstdLiteralsException("Literals header is truncated");
            size = (p[0] >> 4) + (static_cast<std::size_t>(p[1]) << 4);
        } else {
            headerSize = 3;
            if (available < 3)
                throw ZstdLiteralsException("Literals header is truncated");
            size = (p[0] >> 4) + (static_cast<std::size_t>(p[1]) << 4) + (static_cast<std::size_t>(p[2]) << 12);
        }
        if (size > blockMaximum)
            throw ZstdLiteralsException("Literals are larger than a block");
        literals.literalCount = size;
        if (type == 1) {
            if (available < headerSize + 1)
                throw ZstdLiteralsException("RLE literal byte is missing");
            std::memset(destination, p[headerSize], size);
            return headerSize + 1;
        }
        if (available - headerSize < size)
            throw ZstdLiteralsException("Raw literals are truncated");
        // Raw literals are used where they are when the copies may read past them.
        if (start + headerSize + size + kLiteralOverread <= end + readableAfterEnd)
            literals.literals = p + headerSize;
        else if (size > 0)
            std::memcpy(destination, p + headerSize, size);
        return headerSize + size;
    }

    const std::size_t headerSize = sizeFormat < 2 ? 3 : sizeFormat == 2 ? 4 : 5;
    if (available < headerSize)
        throw ZstdLiteralsException("Literals header is truncated");
    std::uint64_t header = 0;
    for (std::size_t i = 0; i < headerSize; ++i)
        header |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    header >>= 4;
    const unsigned sizeBits = sizeFormat < 2 ? 10 : sizeFormat == 2 ? 14 : 18;
    const std::size_t regenerated = header & ((1u << sizeBits) - 1);
    const std::size_t compressed = (header >> sizeBits) & ((1u << sizeBits) - 1);
    if (regenerated > blockMaximum)
        throw ZstdLiteralsException("Literals are larger than a block");
    if (compressed == 0 || compressed > available - headerSize)
        throw ZstdLiteralsException("Coded literals are truncated");
    const std::size_t dataStart = start + headerSize;
    const std::size_t dataEnd = dataStart + compressed;
    std::size_t streamsStart = dataStart;
    if (type == 2) {
        streamsStart += readTreeDescription(literals, content, dataStart, dataEnd);
    } else if (!literals.hasTree) {
        throw ZstdLiteralsException("Treeless literals without an earlier tree");
    }
    if (streamsStart >= dataEnd)
        throw ZstdLiteralsException("Literal streams are missing");
    literals.literalCount = regenerated;
    if (sizeFormat == 0)
        decodeLiteralStream(literals.huffman, content + streamsStart, dataEnd - streamsStart, destination, regenerated);
    else
        decodeFourStreams(literals.huffman, content + streamsStart, dataEnd - streamsStart, destination, regenerated);
    return headerSize + compressed;
}

}  // namespace codecs::detail
