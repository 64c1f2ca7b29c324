#pragma once

#include "codecs/byte_stream.h"
#include "codecs/byte_writer.h"
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace codecs {

// The state of one decodeBzip2 call, reused for every stream and block of it.
struct Bzip2Decoder {
    int level = 0;
    std::array<std::uint8_t, 256> usedBytes{};
    int usedCount = 0;
    int tableCount = 0;
    int selectorCount = 0;
    std::vector<std::uint8_t> selectors;
    std::array<std::array<std::uint8_t, 258>, 6> lengths{};
    std::array<std::array<std::int32_t, 22>, 6> firstCode{};
    std::array<std::array<std::int32_t, 22>, 6> codeCount{};
    std::array<std::array<std::int32_t, 22>, 6> offset{};
    std::array<std::array<std::uint16_t, 258>, 6> permutation{};
    std::array<int, 6> shortest{};
    std::array<std::uint32_t, 256> counts{};
    std::array<std::uint32_t, 257> starts{};
    std::vector<std::uint32_t> block;
};

// Decodes the bzip2 streams at the input's position, one after another while the input goes on
// with another stream header, into the output. True when they were valid; false on invalid data
// (bytes decoded before stay in the output). With maxOutputSize, producing more raises
// SizeLimitException.
bool decodeBzip2(Bzip2Decoder& decoder, ByteInputStream& input, OutputSink& output,
                 std::optional<std::int64_t> maxOutputSize = std::nullopt);

}  // namespace codecs
