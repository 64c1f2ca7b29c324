#pragma once

#include "codecs/byte_writer.h"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace codecs {

// A readable window of bytes with its own position, 0 at the window's start. Multi-byte values are
// little-endian. Windows made from a stream share what lies under it (array, file reader, pulled
// holder) and never close it; moving one window never moves another.
class ByteInputStream {
public:
    virtual ~ByteInputStream() = default;

    virtual std::int64_t position() const = 0;
    // End minus position, never below 0.
    virtual std::int64_t remaining() = 0;
    virtual bool atEnd() { return remaining() == 0; }

    virtual std::uint8_t readByte() = 0;
    std::uint16_t readUint16LE() { return static_cast<std::uint16_t>(readFixed(2)); }
    std::uint32_t readUint32LE() { return static_cast<std::uint32_t>(readFixed(4)); }
    std::uint64_t readUint64LE() { return readFixed(8); }

    // A window over the next n bytes (n below 0 or beyond the remaining: the remaining), and the
    // position moves past them. peekStream gives the same window without moving.
    std::unique_ptr<ByteInputStream> readStream(std::int64_t n);
    std::unique_ptr<ByteInputStream> peekStream(std::int64_t n);
    // A window of n bytes at p, relative to this stream's start; this stream does not move.
    virtual std::unique_ptr<ByteInputStream> subStream(std::int64_t p, std::int64_t n) = 0;

    void skip(std::int64_t n) { seek(position() + std::max<std::int64_t>(n, 0)); }
    void rewind(std::int64_t n) { seek(std::max<std::int64_t>(position() - std::max<std::int64_t>(n, 0), 0)); }
    // Moves to an absolute position of this stream, clamped to [0, end].
    virtual void seek(std::int64_t p) = 0;

    // Reads up to into.size() bytes; returns the count read (0 at the end).
    virtual std::size_t read(std::span<std::uint8_t> into) = 0;
    // Reads up to n bytes into `array` at `offset`.
    std::size_t read(std::span<std::uint8_t> array, std::size_t offset, std::size_t n);
    // The remaining bytes; the position moves to the end.
    virtual SharedBytes toBytes() = 0;
    // A text of n bytes: UTF-8 when asked and valid, else one character (code point) per byte.
    std::string readText(std::int64_t n, bool utf8 = true);

    // Writes the remaining bytes to the sink and puts the position back, also when that fails.
    virtual void copyTo(OutputSink& sink);

protected:
    // A 2-, 4- or 8-byte little-endian value.
    virtual std::uint64_t readFixed(int width) = 0;
    // How many of the next n bytes exist (n below 0: all the remaining).
    virtual std::int64_t available(std::int64_t n)
    {
        const std::int64_t left = remaining();
        return n < 0 || n > left ? left : n;
    }
};

// A window of bytes held in memory. Reading past its end raises RangeError "position".
class MemoryInputStream final : public ByteInputStream {
public:
    // Views the bytes without copying. An offset below 0 counts as 0 and one past the end as the
    // end; a length below 0 or beyond the rest counts as the rest.
    explicit MemoryInputStream(SharedBytes source, std::int64_t offset = 0, std::int64_t length = -1);
    explicit MemoryInputStream(std::vector<std::uint8_t> source, std::int64_t offset = 0, std::int64_t length = -1);
    // Copies the bytes: a borrowed span could not be kept.
    static std::unique_ptr<MemoryInputStream> copyOf(std::span<const std::uint8_t> bytes);

    std::int64_t position() const override { return m_position; }
    std::int64_t remaining() override { return std::max<std::int64_t>(size() - m_position, 0); }
    std::uint8_t readByte() override;
    std::unique_ptr<ByteInputStream> subStream(std::int64_t p, std::int64_t n) override;
    void seek(std::int64_t p) override { m_position = std::clamp<std::int64_t>(p, 0, size()); }
    std::size_t read(std::span<std::uint8_t> into) override;
    SharedBytes toBytes() override;
    void copyTo(OutputSink& sink) override { sink.writeBytes(view(SIZE_MAX)); }
    using ByteInputStream::read;

    // A view of the next n bytes (at most the remaining), without moving.
    SharedBytes view(std::size_t n) const;
    const SharedBytes& bytes() const { return m_bytes; }

protected:
    std::uint64_t readFixed(int width) override;

private:
    std::int64_t size() const { return static_cast<std::int64_t>(m_bytes.size()); }

    SharedBytes m_bytes;
    std::int64_t m_position = 0;
};

// Passes the bytes of an inner stream through and keeps the CRC-32 and the count of every byte
// read through it.
class ChecksumInputStream final : public ByteInputStream {
public:
    explicit ChecksumInputStream(ByteInputStream& inner)
        : m_inner(inner)
    {
    }

    std::uint32_t crc32() const { return m_crc; }
    std::uint64_t byteCount() const { return m_count; }

    std::int64_t position() const override { return m_inner.position(); }
    std::int64_t remaining() override { return m_inner.remaining(); }
    bool atEnd() override { return m_inner.atEnd(); }
    std::uint8_t readByte() override;
    std::unique_ptr<ByteInputStream> subStream(std::int64_t p, std::int64_t n) override
    {
        return m_inner.subStream(p, n);
    }
    void seek(std::int64_t p) override { m_inner.seek(p); }
    std::size_t read(std::span<std::uint8_t> into) override;
    SharedBytes toBytes() override;
    using ByteInputStream::read;

protected:
    std::uint64_t readFixed(int width) override;

private:
    void account(std::span<const std::uint8_t> bytes);

    ByteInputStream& m_inner;
    std::uint32_t m_crc = 0;
    std::uint64_t m_count = 0;
};

namespace detail {
// True when the bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::span<const std::uint8_t> bytes);
// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);
}  // namespace detail

}  // namespace codecs
