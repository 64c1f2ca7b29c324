#pragma once

#include <cstdint>
#include <vector>

namespace codecs {

// The consumer at the end of an encoder: takes the compressed stream in pieces and is closed once
// the stream is complete. Every piece is handed over for good; the sink may keep it.
class ByteSink {
public:
    virtual ~ByteSink() = default;

    virtual void add(std::vector<std::uint8_t> piece) = 0;
    virtual void close() = 0;
};

}  // namespace codecs
