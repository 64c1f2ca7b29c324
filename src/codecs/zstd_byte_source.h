#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace codecs {

// The smallest pull interface of the codec library: an input that gives its bytes on request.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to into.size() bytes; returns how many were read, 0 only at the end of the input.
    virtual std::size_t read(std::span<std::uint8_t> into) = 0;
};

// A ByteSource over bytes in memory.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const std::uint8_t> data) : m_data(data) {}
    std::size_t read(std::span<std::uint8_t> into) override;

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_position = 0;
};

}  // namespace codecs
