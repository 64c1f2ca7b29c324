#pragma once

#include "codecs/byte_stream.h"
#include "codecs/byte_writer.h"
#include "codecs/codec_exception.h"
#include "codecs/zstd_errors.h"
#include <cstdint>
#include <optional>
#include <string>

namespace codecs {

// The failures of the zstd decoder. what() is the message; text() adds the type's name.
#define VARNOQUIN_ZSTD_DECODER_EXCEPTION(Name)                                                      \
    class Name : public ZstdCodecError {                                                            \
    public:                                                                                         \
        using ZstdCodecError::ZstdCodecError;                                                       \
        const char* typeName() const noexcept override { return #Name; }                            \
    };

VARNOQUIN_ZSTD_DECODER_EXCEPTION(ZstdFrameException)
VARNOQUIN_ZSTD_DECODER_EXCEPTION(ZstdBlockException)
VARNOQUIN_ZSTD_DECODER_EXCEPTION(ZstdLiteralsException)
VARNOQUIN_ZSTD_DECODER_EXCEPTION(ZstdHuffmanException)
VARNOQUIN_ZSTD_DECODER_EXCEPTION(ZstdSequencesException)

#undef VARNOQUIN_ZSTD_DECODER_EXCEPTION

// "TypeName: message" for the zstd exception types, what() for anything else.
std::string zstdTextForm(const std::exception& error);

struct ZstdFrameHeader {
    // Bytes from the one after the magic number to the first block.
    int headerLength = 0;
    std::int64_t windowSize = 0;
    std::optional<std::int64_t> contentSize;
    std::uint32_t dictionaryId = 0;
    bool hasChecksum = false;
};

// Decodes Zstandard frames (RFC 8878) without dictionaries.
class ZstdDecoder {
public:
    static constexpr std::int64_t kDefaultWindowLimit = 134217728;

    explicit ZstdDecoder(std::int64_t windowLimit = kDefaultWindowLimit)
        : m_windowLimit(windowLimit)
    {
    }
    std::int64_t windowLimit() const { return m_windowLimit; }

private:
    std::int64_t m_windowLimit;
};

// Decodes the input from its position to its end into the output, frame after frame; skippable
// frames are passed over. The input is left after the last byte consumed.
void decodeZstd(const ZstdDecoder& decoder, ByteInputStream& input, OutputSink& output);

// Reads a frame header from `bytes`, which begin with the magic number.
ZstdFrameHeader readZstdFrameHeader(std::span<const std::uint8_t> bytes, std::int64_t windowLimit);

}  // namespace codecs
