#pragma once

#include "codecs/checksums.h"
#include "codecs/sink.h"
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace codecs {

class ByteSink;

// Writes a single-stream XZ container with one LZMA2 block that holds the input as uncompressed
// chunks of 64 KiB, closed by the data check of its kind. Nothing is compressed; any XZ decoder
// reads it back.
class XzEncoder final : public EncoderSink {
public:
    static constexpr std::uint64_t kDictionarySize = 8u << 20;
    static constexpr std::size_t kChunkSize = 65536;

    XzEncoder(ByteSink& downstream, XZCheck check);

protected:
    void consumeInput() override;
    void finishStream() override;

private:
    void writeChunk(std::size_t count);
    void writeStreamHeaderOnce();
    void writeBlockHeaderOnce();
    void finishBlock();
    void writeIndexAndFooter();

    XZCheck m_check;
    bool m_streamHeaderWritten = false;
    bool m_blockStarted = false;
    std::uint64_t m_blockHeaderSize = 0;
    std::uint64_t m_blockDataSize = 0;
    std::uint64_t m_blockUncompressedSize = 0;
    std::uint32_t m_crc32 = 0;
    Crc64Check m_crc64;
    Sha256Check m_sha256;
    // (unpadded size, uncompressed size) of each finished block.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_indexRecords;
};

// The XZ writer of zip entries: always with the CRC-64 check.
std::unique_ptr<XzEncoder> newXzEncoder(ByteSink& downstream);

// The LZMA2 dictionary property byte for a size of the form 2^(k+1) or 3 x 2^k, 11 <= k <= 30.
// Throws CodecException "Invalid dictionary size N" for any other size.
std::uint8_t lzma2DictionarySizeProperty(std::uint64_t dictionarySize);

// The XZ multibyte form of `value`: 7 bits a byte, low group first, high bit on all but the last.
std::vector<std::uint8_t> xzVarint(std::uint64_t value);

}  // namespace codecs
