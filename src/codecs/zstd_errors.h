#pragma once

#include "codecs/codec_exception.h"
#include <string>

namespace codecs {

// The named kinds of codec failure of the Zstandard code. Each knows its type name, for the
// text form "TypeName: message".
class ZstdCodecError : public CodecException {
public:
    using CodecException::CodecException;
    virtual const char* typeName() const noexcept = 0;
    std::string text() const { return std::string(typeName()) + ": " + what(); }
};

// Invalid FSE table data; the frame decoder raises it as well.
class ZstdFseException : public ZstdCodecError {
public:
    using ZstdCodecError::ZstdCodecError;
    const char* typeName() const noexcept override { return "ZstdFseException"; }
};

// Counts that the FSE encoder cannot turn into a table.
class ZstdFseEncoderException : public ZstdCodecError {
public:
    using ZstdCodecError::ZstdCodecError;
    const char* typeName() const noexcept override { return "ZstdFseEncoderException"; }
};

// A Huffman tree that cannot be limited to its depth.
class ZstdHuffmanEncoderException : public ZstdCodecError {
public:
    using ZstdCodecError::ZstdCodecError;
    const char* typeName() const noexcept override { return "ZstdHuffmanEncoderException"; }
};

// Sequence statistics that no table mode can code.
class ZstdSequencesEncoderException : public ZstdCodecError {
public:
    using ZstdCodecError::ZstdCodecError;
    const char* typeName() const noexcept override { return "ZstdSequencesEncoderException"; }
};

}  // namespace codecs
