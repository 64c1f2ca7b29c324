#include "codecs/byte_stream_sinks.h"

#include "codecs/checksums.h"
#include "codecs/codec_exception.h"

namespace codecs {

void SizeCappedOutput::count(std::uint64_t n)
{
    m_written += n;
    if (m_written > static_cast<std::uint64_t>(m_limit)) {
        m_exceeded = true;
        throw SizeLimitException(sizeLimitMessage(m_limit));
    }
}

SharedBytes ConsumerAdaptor::readBack(std::int64_t, std::optional<std::int64_t>)
{
    throw UnsupportedOperationError("filtered output cannot be read back");
}

void CrcSink::add(std::vector<std::uint8_t> piece)
{
    m_crc = updateCrc32(piece, m_crc);
    m_count += piece.size();
}

void CrcPassThroughSink::add(std::vector<std::uint8_t> piece)
{
    m_crc = updateCrc32(piece, m_crc);
    m_count += piece.size();
    m_downstream.writeBytes(piece);
}

}  // namespace codecs
