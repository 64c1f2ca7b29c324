#pragma once

// Small readers of the Zstandard format written from the format description, used to check what
// the encoder writes without trusting its own code.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace codecs::test {

// Reads a forward-written bit stream from its end, as a Zstandard decoder does.
class BackwardBitReader {
public:
    BackwardBitReader(const std::uint8_t* data, std::size_t size) : m_data(data)
    {
        if (size == 0 || data[size - 1] == 0)
            throw std::runtime_error("bit stream without end mark");
        m_position = size * 8 - 8 + (std::bit_width(unsigned{data[size - 1]}) - 1);
    }
    // Reads `bits` bits, most significant first; bits beyond the start read as 0.
    std::uint64_t read(int bits)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < bits; ++i) {
            value <<= 1;
            if (m_position > 0) {
                --m_position;
                value |= (m_data[m_position / 8] >> (m_position % 8)) & 1;
            } else {
                ++m_overrun;
            }
        }
        return value;
    }
    std::size_t bitsLeft() const { return m_position; }
    int overrun() const { return m_overrun; }

private:
    const std::uint8_t* m_data;
    std::size_t m_position;
    int m_overrun = 0;
};

struct FseDistribution {
    int tableLog = 0;
    std::vector<int> values;
    std::size_t bytes = 0;
};

// Parses an FSE table description.
inline FseDistribution readFseDescription(const std::uint8_t* data, std::size_t size)
{
    std::size_t bitPosition = 0;
    auto bits = [&](int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bitPosition) {
            if (bitPosition / 8 >= size)
                throw std::runtime_error("description overruns its buffer");
            v |= ((data[bitPosition / 8] >> (bitPosition % 8)) & 1u) << i;
        }
        return v;
    };
    auto peek = [&](int n) {
        const std::size_t saved = bitPosition;
        const std::uint32_t v = bits(n);
        bitPosition = saved;
        return v;
    };
    FseDistribution d;
    d.tableLog = static_cast<int>(bits(4)) + 5;
    int remaining = (1 << d.tableLog) + 1;
    int threshold = 1 << d.tableLog;
    int nbBits = d.tableLog + 1;
    while (remaining > 1) {
        const int max = 2 * threshold - 1 - remaining;
        int value;
        if (static_cast<int>(peek(nbBits - 1)) < max) {
            value = static_cast<int>(bits(nbBits - 1));
        } else {
            value = static_cast<int>(bits(nbBits));
            if (value >= threshold)
                value -= max;
        }
        const int count = value - 1;
        d.values.push_back(count);
        remaining -= count < 0 ? -count : count;
        if (count == 0) {
            while (true) {
                const int repeat = static_cast<int>(bits(2));
                for (int i = 0; i < repeat; ++i)
                    d.values.push_back(0);
                if (repeat < 3)
                    break;
            }
        }
        while (remaining < threshold && threshold > 1) {
            --nbBits;
            threshold >>= 1;
        }
    }
    if (remaining != 1)
        throw std::runtime_error("description does not fill the table");
    d.bytes = (bitPosition + 7) / 8;
    return d;
}

// Decoding table of a distribution, built the way a decoder builds it.
struct FseDecodingTable {
    struct Entry {
        int symbol = 0;
        int bits = 0;
        int base = 0;
    };
    int tableLog = 0;
    std::vector<Entry> entries;

    FseDecodingTable(const std::vector<int>& values, int log) : tableLog(log), entries(std::size_t{1} << log)
    {
        const int size = 1 << log;
        int high = size - 1;
        std::vector<int> next(values.size());
        for (std::size_t s = 0; s < values.size(); ++s) {
            if (values[s] == -1) {
                entries[static_cast<std::size_t>(high--)].symbol = static_cast<int>(s);
                next[s] = 1;
            } else {
                next[s] = values[s];
            }
        }
        const int step = (size >> 1) + (size >> 3) + 3;
        int position = 0;
        for (std::size_t s = 0; s < values.size(); ++s) {
            for (int i = 0; i < values[s]; ++i) {
                entries[static_cast<std::size_t>(position)].symbol = static_cast<int>(s);
                do
                    position = (position + step) & (size - 1);
                while (position > high);
            }
        }
        if (position != 0)
            throw std::runtime_error("bad spread");
        for (Entry& e : entries) {
            const int n = next[static_cast<std::size_t>(e.symbol)]++;
            e.bits = log - (std::bit_width(static_cast<unsigned>(n)) - 1);
            e.base = (n << e.bits) - size;
        }
    }
};

}  // namespace codecs::test

namespace codecs::test {

struct ZstdBlockInfo {
    int type = 0;
    std::uint32_t size = 0;  // content size for raw and RLE, body size for compressed
    bool last = false;
};

struct ZstdFrameInfo {
    std::uint8_t descriptor = 0;
    int windowByte = -1;
    std::uint64_t contentSize = 0;
    std::size_t headerSize = 0;
    std::vector<ZstdBlockInfo> blocks;
    bool hasChecksum = false;
    std::uint32_t checksum = 0;
    std::size_t frameSize = 0;
};

// Walks one frame's header and block headers.
inline ZstdFrameInfo parseZstdFrame(const std::vector<std::uint8_t>& frame)
{
    ZstdFrameInfo info;
    if (frame.size() < 6 || frame[0] != 0x28 || frame[1] != 0xB5 || frame[2] != 0x2F || frame[3] != 0xFD)
        throw std::runtime_error("no zstd frame");
    info.descriptor = frame[4];
    std::size_t p = 5;
    const bool single = (info.descriptor >> 5) & 1;
    if (!single)
        info.windowByte = frame[p++];
    const int code = info.descriptor >> 6;
    const int sizeBytes = code == 0 ? (single ? 1 : 0) : code == 1 ? 2 : code == 2 ? 4 : 8;
    for (int i = 0; i < sizeBytes; ++i)
        info.contentSize |= std::uint64_t{frame.at(p + static_cast<std::size_t>(i))} << (8 * i);
    if (code == 1)
        info.contentSize += 256;
    p += static_cast<std::size_t>(sizeBytes);
    info.headerSize = p;
    while (true) {
        const std::uint32_t header = frame.at(p) | (std::uint32_t{frame.at(p + 1)} << 8) | (std::uint32_t{frame.at(p + 2)} << 16);
        p += 3;
        ZstdBlockInfo block{static_cast<int>((header >> 1) & 3), header >> 3, (header & 1) != 0};
        info.blocks.push_back(block);
        p += block.type == 1 ? 1 : block.size;
        if (p > frame.size())
            throw std::runtime_error("block runs past the frame");
        if (block.last)
            break;
    }
    info.hasChecksum = (info.descriptor >> 2) & 1;
    if (info.hasChecksum) {
        info.checksum = frame.at(p) | (std::uint32_t{frame.at(p + 1)} << 8) | (std::uint32_t{frame.at(p + 2)} << 16) |
                        (std::uint32_t{frame.at(p + 3)} << 24);
        p += 4;
    }
    info.frameSize = p;
    return info;
}

}  // namespace codecs::test
