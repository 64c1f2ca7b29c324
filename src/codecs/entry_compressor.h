#pragma once

#include "codecs/byte_stream.h"
#include "codecs/byte_writer.h"
#include <optional>

namespace codecs {

// The one-shot compressors of zip entries: each reads the input to its end and writes one
// complete stream to the output, through the encoders' own code. None closes the output.

// A bzip2 stream at block size 9. A block that cannot be coded raises
// "bzip2: a block could not be coded".
void bzip2OneShot(ByteInputStream& input, OutputSink& output);

// An XZ stream of one block (none for an empty input) holding the data as LZMA2 uncompressed
// chunks of 64 KiB, with a CRC-64 check: the bytes XzEncoder writes. The input is back at its
// position afterwards, also on failure.
void xzStoredOneShot(ByteInputStream& input, OutputSink& output);

// One zstd frame of the input's remaining bytes at `level` (3 when absent), with the content size
// and without a checksum. Content that ends early raises "zstd: the input ended N bytes early".
void zstdOneShot(ByteInputStream& input, OutputSink& output, std::optional<int> level = std::nullopt);

}  // namespace codecs
