#include "codecs/bzip2_decoder.h"

#include "codecs/checked_run.h"
#include "codecs/checksums.h"
#include <algorithm>
#include <cstring>

namespace codecs {

namespace {

constexpr std::uint64_t kBlockMagic = 0x314159265359ull;
constexpr std::uint64_t kEndMagic = 0x177245385090ull;
constexpr int kGroupSize = 50;
constexpr int kMaxSelectors = 18002;
constexpr int kMaxCodeLength = 20;
constexpr std::size_t kInitialBlock = 16384;

class BitReader {
public:
    explicit BitReader(ByteInputStream& input)
        : m_input(input)
    {
    }
    std::uint32_t bits(int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    std::uint32_t bit()
    {
        if (m_left == 0) {
            if (m_input.atEnd()) {
                m_ended = true;
                return 0;
            }
            m_byte = m_input.readByte();
            m_left = 8;
        }
        --m_left;
        return (m_byte >> m_left) & 1;
    }
    bool ended() const { return m_ended; }
    std::int64_t bitsLeft() { return m_left + 8 * m_input.remaining(); }

private:
    ByteInputStream& m_input;
    std::uint32_t m_byte = 0;
    int m_left = 0;
    bool m_ended = false;
};

// Collects output bytes and hands them on in pieces.
class ByteBatch {
public:
    explicit ByteBatch(OutputSink& out)
        : m_out(out)
    {
        m_buffer.reserve(kSize);
    }
    void put(std::uint8_t b)
    {
        m_buffer.push_back(b);
        if (m_buffer.size() == kSize)
            flush();
    }
    void flush()
    {
        if (!m_buffer.empty())
            m_out.writeBytes(m_buffer);
        m_buffer.clear();
    }

private:
    static constexpr std::size_t kSize = 65536;
    OutputSink& m_out;
    std::vector<std::uint8_t> m_buffer;
};

class StreamDecoder {
public:
    StreamDecoder(Bzip2Decoder& d, ByteInputStream& input, ByteBatch& out)
        : d(d)
        , bits(input)
        , out(out)
    {
    }

    bool run()
    {
        if (bits.bits(8) != 'B' || bits.bits(8) != 'Z' || bits.bits(8) != 'h')
            return false;
        const std::uint32_t digit = bits.bits(8);
        if (bits.ended() || digit < '1' || digit > '9')
            return false;
        d.level = static_cast<int>(digit - '0');
        std::uint32_t combined = 0;
        for (;;) {
            if (bits.bitsLeft() == 0)
                return false;
            std::uint64_t magic = 0;
            bool isBlock = true;
            bool isEnd = true;
            for (int i = 0; i < 6; ++i) {
                magic = magic << 8 | bits.bits(8);
                const int shift = 8 * (5 - i);
                isBlock = isBlock && (magic == (kBlockMagic >> shift));
                isEnd = isEnd && (magic == (kEndMagic >> shift));
                if (!isBlock && !isEnd)
                    return false;
            }
            if (isBlock) {
                const std::uint32_t storedCrc = bits.bits(32);
                std::uint32_t crc = 0;
                if (!decodeBlock(crc) || crc != storedCrc || bits.ended())
                    return false;
                combined = (combined << 1 | combined >> 31) ^ crc;
                continue;
            }
            if (bits.bitsLeft() < 32)
                return false;
            const std::uint32_t streamCrc = bits.bits(32);
            if (bits.ended() || streamCrc != combined)
                return false;
            out.flush();
            return true;
        }
    }

private:
    bool buildTable(int t, int alphabet)
    {
        auto& len = d.lengths[t];
        auto& first = d.firstCode[t];
        auto& count = d.codeCount[t];
        auto& off = d.offset[t];
        count.fill(0);
        int shortest = kMaxCodeLength;
        for (int s = 0; s < alphabet; ++s) {
            ++count[len[s]];
            shortest = std::min<int>(shortest, len[s]);
        }
        std::int32_t code = 0;
        std::int32_t position = 0;
        for (int l = 1; l <= kMaxCodeLength; ++l) {
            first[l] = code;
            off[l] = position;
            code = (code + count[l]) << 1;
            position += count[l];
        }
        std::array<std::int32_t, 22> fill = off;
        for (int s = 0; s < alphabet; ++s)
            d.permutation[t][static_cast<std::size_t>(fill[len[s]]++)] = static_cast<std::uint16_t>(s);
        d.shortest[t] = shortest;
        return true;
    }

    // The next symbol of table t; -1 when no code matches.
    int readSymbol(int t)
    {
        int length = d.shortest[t];
        std::int32_t code = static_cast<std::int32_t>(bits.bits(length));
        for (;;) {
            const std::int32_t index = code - d.firstCode[t][length];
            if (index >= 0 && index < d.codeCount[t][length])
                return d.permutation[t][static_cast<std::size_t>(d.offset[t][length] + index)];
            if (++length > kMaxCodeLength)
                return -1;
            code = code << 1 | static_cast<std::int32_t>(bits.bit());
        }
    }

    bool decodeBlock(std::uint32_t& crcOut)
    {
        const bool randomised = bits.bit();
        const std::uint32_t origin = bits.bits(24);
        if (randomised)
            return false;  // No randomisation table here; no current encoder writes such blocks.
        const std::uint32_t groups = bits.bits(16);
        d.usedCount = 0;
        for (int g = 0; g < 16; ++g) {
            if (!(groups & (0x8000u >> g)))
                continue;
            const std::uint32_t members = bits.bits(16);
            for (int k = 0; k < 16; ++k) {
                if (members & (0x8000u >> k))
                    d.usedBytes[static_cast<std::size_t>(d.usedCount++)] = static_cast<std::uint8_t>(g * 16 + k);
            }
        }
        if (d.usedCount == 0)
            return false;
        const int alphabet = d.usedCount + 2;
        const int endOfBlock = d.usedCount + 1;
        d.tableCount = static_cast<int>(bits.bits(3));
        if (d.tableCount < 2 || d.tableCount > 6)
            return false;
        int declared = static_cast<int>(bits.bits(15));
        if (declared < 1)
            return false;
        d.selectors.resize(kMaxSelectors);
        for (int i = 0; i < declared; ++i) {
            int j = 0;
            while (bits.bit()) {
                if (++j >= d.tableCount)
                    return false;
                if (bits.ended())
                    return false;
            }
            if (i < kMaxSelectors)
                d.selectors[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(j);
        }
        d.selectorCount = std::min(declared, kMaxSelectors);
        std::uint8_t order[6] = {0, 1, 2, 3, 4, 5};
        for (int i = 0; i < d.selectorCount; ++i) {
            const int j = d.selectors[static_cast<std::size_t>(i)];
            const std::uint8_t t = order[j];
            std::memmove(order + 1, order, static_cast<std::size_t>(j));
            order[0] = t;
            d.selectors[static_cast<std::size_t>(i)] = t;
        }
        for (int t = 0; t < d.tableCount; ++t) {
            int length = static_cast<int>(bits.bits(5));
            for (int s = 0; s < alphabet; ++s) {
                for (;;) {
                    if (length < 1 || length > kMaxCodeLength || bits.ended())
                        return false;
                    if (!bits.bit())
                        break;
                    length += bits.bit() ? -1 : 1;
                }
                d.lengths[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(length);
            }
            buildTable(t, alphabet);
        }

        const std::size_t limit = static_cast<std::size_t>(d.level) * 100000;
        if (d.block.empty())
            d.block.resize(kInitialBlock);
        d.counts.fill(0);
        std::uint8_t mtf[256];
        for (int i = 0; i < 256; ++i)
            mtf[i] = static_cast<std::uint8_t>(i);
        std::size_t n = 0;
        auto append = [&](std::uint8_t byte, std::size_t times) {
            if (times > limit - n)
                return false;
            if (n + times > d.block.size())
                d.block.resize(std::min(limit, std::max(n + times, d.block.size() * 2)));
            for (std::size_t k = 0; k < times; ++k)
                d.block[n++] = byte;
            d.counts[byte] += static_cast<std::uint32_t>(times);
            return true;
        };
        int group = -1;
        int left = 0;
        int table = 0;
        std::size_t run = 0;
        std::size_t weight = 1;
        int runSymbols = 0;
        for (;;) {
            if (left == 0) {
                if (++group >= d.selectorCount)
                    return false;
                table = d.selectors[static_cast<std::size_t>(group)];
                left = kGroupSize;
            }
            --left;
            const int symbol = readSymbol(table);
            if (symbol < 0 || symbol >= alphabet || bits.ended())
                return false;
            if (symbol <= 1) {
                if (++runSymbols >= 22)
                    return false;
                run += (symbol == 0 ? 1 : 2) * weight;
                weight <<= 1;
                continue;
            }
            if (runSymbols > 0) {
                if (!append(d.usedBytes[mtf[0]], run))
                    return false;
                run = 0;
                weight = 1;
                runSymbols = 0;
            }
            if (symbol == endOfBlock)
                break;
            const int index = symbol - 1;
            const std::uint8_t value = mtf[index];
            std::memmove(mtf + 1, mtf, static_cast<std::size_t>(index));
            mtf[0] = value;
            if (!append(d.usedBytes[value], 1))
                return false;
        }
        if (origin >= n)
            return false;
        std::uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            if (d.counts[static_cast<std::size_t>(b)] > n)
                return false;
            d.starts[static_cast<std::size_t>(b)] = sum;
            sum += d.counts[static_cast<std::size_t>(b)];
            if (sum > n)
                return false;
        }
        d.starts[256] = sum;
        std::array<std::uint32_t, 256> next{};
        std::copy(d.starts.begin(), d.starts.begin() + 256, next.begin());
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t byte = static_cast<std::uint8_t>(d.block[i] & 0xFF);
            d.block[next[byte]++] |= static_cast<std::uint32_t>(i) << 8;
        }
        Bzip2Crc crc;
        crc.reset();
        std::uint32_t position = d.block[origin] >> 8;
        int previous = -1;
        int same = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t entry = d.block[position];
            const std::uint8_t byte = static_cast<std::uint8_t>(entry & 0xFF);
            position = entry >> 8;
            if (same == 4) {
                crc.update(static_cast<std::uint8_t>(previous), byte);
                for (unsigned r = 0; r < byte; ++r)
                    out.put(static_cast<std::uint8_t>(previous));
                same = 0;
                previous = -1;
                continue;
            }
            if (byte == previous) {
                ++same;
            } else {
                previous = byte;
                same = 1;
            }
            crc.update(byte);
            out.put(byte);
        }
        crcOut = crc.finalValue();
        return true;
    }

    Bzip2Decoder& d;
    BitReader bits;
    ByteBatch& out;
};

bool startsStreamHeader(ByteInputStream& input)
{
    std::uint8_t head[4];
    const std::size_t got = input.peekStream(4)->read(std::span<std::uint8_t>(head, 4));
    static constexpr char kHeader[3] = {'B', 'Z', 'h'};
    for (std::size_t i = 0; i < got; ++i) {
        if (i < 3 ? head[i] != kHeader[i] : (head[i] < '1' || head[i] > '9'))
            return false;
    }
    return true;
}

}  // namespace

bool decodeBzip2(Bzip2Decoder& decoder, ByteInputStream& input, OutputSink& output,
                 std::optional<std::int64_t> maxOutputSize)
{
    return runCapped(output, maxOutputSize, [&](OutputSink& out) {
        return runChecked("bzip2", false, false, [&] {
            ByteBatch batch(out);
            for (;;) {
                StreamDecoder stream(decoder, input, batch);
                const bool valid = stream.run();
                batch.flush();
                if (!valid)
                    return false;
                if (input.atEnd() || !startsStreamHeader(input))
                    return true;
            }
        });
    });
}

}  // namespace codecs
