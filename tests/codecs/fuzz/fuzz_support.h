#pragma once

// Shared pieces of the decoder fuzz targets.

#include "codecs/byte_writer.h"
#include "codecs/codec_exception.h"
#include <cstdint>
#include <cstdlib>
#include <span>

namespace codecs::fuzz {

// Counts what it is given and keeps nothing.
class CountingSink final : public OutputSink {
public:
    void writeByte(std::uint8_t) override { ++m_length; }
    void writeBytes(std::span<const std::uint8_t> data) override { m_length += data.size(); }
    using OutputSink::writeBytes;
    std::uint64_t length() const override { return m_length; }
    SharedBytes readBack(std::int64_t, std::optional<std::int64_t>) override
    {
        throw UnsupportedOperationError("a counted result cannot be read back");
    }

private:
    std::uint64_t m_length = 0;
};

// Output beyond this is cut off by a SizeCappedOutput in every target.
constexpr std::int64_t kOutputCap = 16 << 20;

// Runs a decode; a codec failure is an expected outcome, anything else escapes and fails the run.
template <typename Body>
bool decodes(Body&& body)
{
    try {
        body();
        return true;
    } catch (const CodecException&) {
        return false;
    }
}

inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace codecs::fuzz
