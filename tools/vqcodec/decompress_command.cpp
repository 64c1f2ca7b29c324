#include "decompress_command.h"

#include "codecs/byte_stream.h"
#include "codecs/byte_stream_file.h"
#include "codecs/bzip2_decoder.h"
#include "codecs/codec_exception.h"
#include "codecs/xz_decoder.h"
#include "codecs/zip_entry.h"
#include "codecs/lzma_decoder.h"
#include "codecs/zstd_decoder.h"
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vqcodec {

namespace {

// Writes straight to a file descriptor and counts the bytes.
class DescriptorOutput final : public codecs::OutputSink {
public:
    explicit DescriptorOutput(int fd)
        : m_fd(fd)
    {
    }
    void writeByte(std::uint8_t value) override { writeBytes({&value, 1}); }
    void writeBytes(std::span<const std::uint8_t> data) override
    {
        const std::uint8_t* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, p, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
            }
            p += written;
            left -= static_cast<std::size_t>(written);
        }
        m_length += data.size();
    }
    using OutputSink::writeBytes;
    std::uint64_t length() const override { return m_length; }
    codecs::SharedBytes readBack(std::int64_t, std::optional<std::int64_t>) override
    {
        throw codecs::UnsupportedOperationError("a streamed result cannot be read back");
    }

private:
    int m_fd;
    std::uint64_t m_length = 0;
};

std::vector<std::uint8_t> readStandardInput()
{
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(0, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("cannot read the input: ") + std::strerror(errno));
        }
        if (got == 0)
            return data;
        data.insert(data.end(), buffer.begin(), buffer.begin() + got);
    }
}

// A regular file on standard input is read as it is decoded, so that memory stays flat however
// large it is; a pipe is read whole first.
std::unique_ptr<codecs::ByteInputStream> openStandardInput()
{
    struct stat status {};
    if (::fstat(0, &status) == 0 && S_ISREG(status.st_mode) && ::lseek(0, 0, SEEK_CUR) == 0)
        return codecs::openFileForReading("/proc/self/fd/0");
    return std::make_unique<codecs::MemoryInputStream>(readStandardInput());
}

}  // namespace

bool isDecoderFormat(const std::string& format)
{
    return format == "bzip2" || format == "xz" || format == "lzma" || format == "zstd";
}

void decompress(const std::string& format)
{
    const std::unique_ptr<codecs::ByteInputStream> stream = openStandardInput();
    codecs::ByteInputStream& input = *stream;
    DescriptorOutput output(1);
    if (format == "xz") {
        codecs::decodeXz(codecs::XzDecoderOptions{}, input, output);
    } else if (format == "lzma") {
        codecs::ZipEntryData entry;
        entry.name = "standard input";
        // No declared size: decoding runs to the end marker.
        entry.uncompressedSize = INT64_MAX / 2;
        entry.rawData = std::make_unique<codecs::MemoryInputStream>(input.toBytes());
        codecs::decodeZipLzma(entry, output);
    } else if (format == "bzip2") {
        codecs::Bzip2Decoder decoder;
        if (!codecs::decodeBzip2(decoder, input, output))
            throw codecs::CodecFormatException("Invalid bzip2 data for standard input");
    } else if (format == "zstd") {
        codecs::decodeZstd(codecs::ZstdDecoder{}, input, output);
    } else {
        throw std::runtime_error("unknown format '" + format + "'");
    }
}

}  // namespace vqcodec
