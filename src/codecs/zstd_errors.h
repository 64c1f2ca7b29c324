#pragma once

#include "codecs/codec_exception.h"
#include <string>

namespace codecs {

// Invalid FSE table data; the frame decoder raises it as well.
class ZstdFseException : public CodecException {
public:
    explicit ZstdFseException(const std::string& message) : CodecException(message) {}
    static constexpr const char* typeName() { return "ZstdFseException"; }
};

// Counts that the FSE encoder cannot turn into a table.
class ZstdFseEncoderException : public CodecException {
public:
    explicit ZstdFseEncoderException(const std::string& message) : CodecException(message) {}
    static constexpr const char* typeName() { return "ZstdFseEncoderException"; }
};

// A Huffman tree that cannot be limited to its depth.
class ZstdHuffmanEncoderException : public CodecException {
public:
    explicit ZstdHuffmanEncoderException(const std::string& message) : CodecException(message) {}
    static constexpr const char* typeName() { return "ZstdHuffmanEncoderException"; }
};

// Sequence statistics that no table mode can code.
class ZstdSequencesEncoderException : public CodecException {
public:
    explicit ZstdSequencesEncoderException(const std::string& message) : CodecException(message) {}
    static constexpr const char* typeName() { return "ZstdSequencesEncoderException"; }
};

}  // namespace codecs
