#pragma once

#include <string>

namespace vqcodec {

// True for the formats decompress() knows: bzip2, xz, lzma, zstd.
bool isDecoderFormat(const std::string& format);
// Decodes standard input in the format into standard output. "lzma" is the zip method-14 form:
// the LZMA SDK header with its properties, then LZMA data up to an end marker.
void decompress(const std::string& format);

}  // namespace vqcodec
