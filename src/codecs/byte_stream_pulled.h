#pragma once

#include "codecs/byte_stream.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace codecs {

// Pulls bytes from a raw input in chunks and hands each chunk to a callback, which may change it
// in place (a decryption step, for example), before it is kept.
struct PullSource {
    ByteInputStream& input;
    std::function<void(std::vector<std::uint8_t>&)> onChunk;
    std::function<void()> onEnd;
    std::size_t chunkSize = 16384;
    bool done = false;
};

// Keeps the bytes pulled from its source from the keep-from mark on; bytes before the mark are
// dropped when room is needed. It is also a sink: what is written to it is appended.
class PulledDataHolder final : public OutputSink {
public:
    static constexpr std::size_t kInitialCapacity = 65536;

    explicit PulledDataHolder(PullSource source);

    // Makes [a, a + n) available as far as the source reaches; sets the keep-from mark to a.
    void ensure(std::int64_t a, std::int64_t n);
    std::int64_t remainingFrom(std::int64_t a);
    // How many of the n bytes from a the source gives, pulling no further than a + n.
    std::int64_t heldFrom(std::int64_t a, std::int64_t n);
    bool atEnd(std::int64_t a);
    std::vector<std::uint8_t> bytes(std::int64_t a, std::int64_t n);
    // The value of `width` bytes at a, lowest first; bytes past the source's end count as 0 and
    // the second result is how many were there.
    std::pair<std::uint64_t, int> valueAt(std::int64_t a, int width);

    void writeByte(std::uint8_t value) override { writeBytes({&value, 1}); }
    void writeBytes(std::span<const std::uint8_t> data) override;
    using OutputSink::writeBytes;
    std::uint64_t length() const override { return static_cast<std::uint64_t>(m_base) + m_fill; }
    SharedBytes readBack(std::int64_t start, std::optional<std::int64_t> end = {}) override;

    std::int64_t base() const { return m_base; }
    std::size_t fill() const { return m_fill; }
    std::size_t capacity() const { return m_buffer.size(); }
    bool sourceEnded() const { return m_source.done; }

private:
    bool pullOnce();

    PullSource m_source;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_base = 0;
    std::size_t m_fill = 0;
    std::int64_t m_keepFrom = 0;
    std::vector<std::uint8_t> m_scratch;
};

// A window of a pulled-data holder. With no length it is open: it lasts until the source ends.
class PulledInputStream final : public ByteInputStream {
public:
    PulledInputStream(std::shared_ptr<PulledDataHolder> holder, std::int64_t base, std::optional<std::int64_t> length);

    std::int64_t position() const override { return m_position; }
    std::int64_t remaining() override;
    bool atEnd() override;
    std::uint8_t readByte() override;
    std::unique_ptr<ByteInputStream> subStream(std::int64_t p, std::int64_t n) override;
    void seek(std::int64_t p) override;
    std::size_t read(std::span<std::uint8_t> into) override;
    SharedBytes toBytes() override;
    using ByteInputStream::read;

protected:
    std::uint64_t readFixed(int width) override;
    std::int64_t available(std::int64_t n) override;

private:
    std::shared_ptr<PulledDataHolder> m_holder;
    std::int64_t m_base;
    std::int64_t m_position = 0;
    std::optional<std::int64_t> m_length;
};

}  // namespace codecs
