#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codecs::detail {

// Forward bit stream of the Zstandard entropy coders: bits fill each byte from its lowest bit, and
// the stream ends with a 1 bit so that a reader going backwards finds where the data starts.
// The caller guarantees the room, plus 8 bytes of slack: whole 64-bit words are stored at once.
// The writers size their buffers for the worst case.
class ZstdBitWriter {
public:
    explicit ZstdBitWriter(std::uint8_t* out) : m_start(out), m_out(out) {}

    // At most 32 bits per call; bits of `value` above `bits` must be clear.
    void add(std::uint64_t value, unsigned bits)
    {
        if (m_count + bits > 63)
            flushBytes();
        m_acc |= value << m_count;
        m_count += bits;
    }
    void addMasked(std::uint64_t value, unsigned bits) { add(value & ((std::uint64_t{1} << bits) - 1), bits); }

    // Adds without the room check; at most 63 bits may be pending afterwards.
    void addUnchecked(std::uint64_t value, unsigned bits)
    {
        m_acc |= value << m_count;
        m_count += bits;
    }

    // Stores the whole bytes pending without a branch; at most 63 bits may be pending.
    void flushWholeBytes()
    {
        std::memcpy(m_out, &m_acc, 8);
        m_out += m_count >> 3;
        m_acc >>= m_count & ~7u;
        m_count &= 7;
    }

    void flushBytes()
    {
        const unsigned bytes = m_count >> 3;
        std::memcpy(m_out, &m_acc, 8);
        m_out += bytes;
        m_count &= 7;
        m_acc = bytes == 8 ? 0 : m_acc >> (8 * bytes);
    }
    // Writes the end mark and the padding; returns the stream length in bytes.
    std::size_t finish()
    {
        add(1, 1);
        flushBytes();
        if (m_count > 0)
            *m_out++ = static_cast<std::uint8_t>(m_acc);
        m_acc = 0;
        m_count = 0;
        return static_cast<std::size_t>(m_out - m_start);
    }
    // Pads with zero bits to a byte boundary, without an end mark.
    std::size_t finishWithoutMark()
    {
        flushBytes();
        if (m_count > 0)
            *m_out++ = static_cast<std::uint8_t>(m_acc);
        m_acc = 0;
        m_count = 0;
        return static_cast<std::size_t>(m_out - m_start);
    }

private:
    std::uint8_t* m_start;
    std::uint8_t* m_out;  // the next byte to store; a running pointer keeps one register in hot loops
    std::uint64_t m_acc = 0;
    unsigned m_count = 0;
};

}  // namespace codecs::detail
