#pragma once

#include "codecs/byte_sink.h"
#include "codecs/byte_writer.h"
#include <cstdint>
#include <functional>
#include <vector>

namespace codecs {

// Passes writes to a wrapped sink until their total passes the limit. The write that passes it
// raises SizeLimitException and none of its bytes are forwarded; the exceeded flag stays set so
// that a capped run still reports it when a decoder swallowed the error.
class SizeCappedOutput final : public OutputSink {
public:
    SizeCappedOutput(OutputSink& wrapped, std::int64_t limit)
        : m_wrapped(wrapped)
        , m_limit(limit)
    {
    }

    void writeByte(std::uint8_t value) override
    {
        count(1);
        m_wrapped.writeByte(value);
    }
    void writeBytes(std::span<const std::uint8_t> data) override
    {
        count(data.size());
        m_wrapped.writeBytes(data);
    }
    using OutputSink::writeBytes;
    std::uint64_t length() const override { return m_wrapped.length(); }
    SharedBytes readBack(std::int64_t start, std::optional<std::int64_t> end = {}) override
    {
        return m_wrapped.readBack(start, end);
    }

    bool exceeded() const { return m_exceeded; }
    std::int64_t limit() const { return m_limit; }

private:
    void count(std::uint64_t n);

    OutputSink& m_wrapped;
    std::int64_t m_limit;
    std::uint64_t m_written = 0;
    bool m_exceeded = false;
};

// Hands every written block to a consumer function; keeps nothing for read-back.
class ConsumerAdaptor final : public OutputSink {
public:
    explicit ConsumerAdaptor(std::function<void(std::vector<std::uint8_t>)> consumer)
        : m_consumer(std::move(consumer))
    {
    }

    void writeByte(std::uint8_t value) override { writeBytes({&value, 1}); }
    void writeBytes(std::span<const std::uint8_t> data) override
    {
        m_length += data.size();
        m_consumer(std::vector<std::uint8_t>(data.begin(), data.end()));
    }
    using OutputSink::writeBytes;
    std::uint64_t length() const override { return m_length; }
    // Raises UnsupportedOperationError "filtered output cannot be read back".
    SharedBytes readBack(std::int64_t start, std::optional<std::int64_t> end = {}) override;

private:
    std::function<void(std::vector<std::uint8_t>)> m_consumer;
    std::uint64_t m_length = 0;
};

// Keeps the CRC-32 and the count of every piece it is given, and nothing else.
class CrcSink final : public ByteSink {
public:
    void add(std::vector<std::uint8_t> piece) override;
    void close() override {}
    std::uint32_t crc32() const { return m_crc; }
    std::uint64_t byteCount() const { return m_count; }

private:
    std::uint32_t m_crc = 0;
    std::uint64_t m_count = 0;
};

// Keeps the CRC-32 and the count of every piece and passes the piece on unchanged.
class CrcPassThroughSink final : public ByteSink {
public:
    explicit CrcPassThroughSink(OutputSink& downstream)
        : m_downstream(downstream)
    {
    }
    void add(std::vector<std::uint8_t> piece) override;
    void close() override {}
    std::uint32_t crc32() const { return m_crc; }
    std::uint64_t byteCount() const { return m_count; }

private:
    OutputSink& m_downstream;
    std::uint32_t m_crc = 0;
    std::uint64_t m_count = 0;
};

}  // namespace codecs
