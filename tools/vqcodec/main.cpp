// vqcodec: runs the codec library on standard input and writes the result to standard output.
//
//   vqcodec compress bzip2 < in > out
//   vqcodec compress xz < in > out
//   vqcodec decompress bzip2|xz|lzma|zstd < in > out
//   vqcodec zip FOLDER ARCHIVE      packs a folder: every file deflated, links skipped
//   vqcodec unzip ARCHIVE FOLDER    extracts every entry inside FOLDER
//
// A bad argument or a codec failure prints one line to standard error and exits with status 1
// (2 for usage errors).

#include "codecs/byte_sink.h"
#include "codecs/bzip2_encoder.h"
#include "codecs/xz_encoder.h"
#include "decompress_command.h"
#include "zip_commands.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kReadSize = 1 << 20;

// Writes every piece straight to a file descriptor.
class DescriptorSink final : public codecs::ByteSink {
public:
    explicit DescriptorSink(int fd)
        : m_fd(fd)
    {
    }
    void add(std::vector<std::uint8_t> piece) override
    {
        const std::uint8_t* data = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, data, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    void close() override {}

private:
    int m_fd;
};

void streamThrough(codecs::EncoderSink& encoder)
{
    std::vector<std::uint8_t> buffer(kReadSize);
    while (true) {
        // Fill the whole buffer, so the encoder sees 1 MiB adds as long as input lasts.
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const ssize_t got = ::read(0, buffer.data() + filled, buffer.size() - filled);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error(std::string("cannot read the input: ") + std::strerror(errno));
            }
            if (got == 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        if (filled == 0)
            break;
        encoder.add(std::span(buffer).first(filled));
        if (filled < buffer.size())
            break;
    }
    encoder.close();
}

using Compressor = std::function<std::unique_ptr<codecs::EncoderSink>(codecs::ByteSink&)>;

const std::map<std::string, Compressor>& compressors()
{
    static const std::map<std::string, Compressor> table = {
        {"bzip2", [](codecs::ByteSink& out) -> std::unique_ptr<codecs::EncoderSink> { return codecs::newBzip2Encoder(out); }},
        {"xz", [](codecs::ByteSink& out) -> std::unique_ptr<codecs::EncoderSink> { return codecs::newXzEncoder(out); }},
    };
    return table;
}

int usage()
{
    std::string formats;
    for (const auto& [name, _] : compressors())
        formats += (formats.empty() ? "" : "|") + name;
    std::fprintf(stderr,
                 "usage: vqcodec compress %s | decompress bzip2|xz|lzma|zstd (standard input to standard output)"
                 " | zip FOLDER ARCHIVE | unzip ARCHIVE FOLDER\n",
                 formats.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && (std::string(argv[1]) == "zip" || std::string(argv[1]) == "unzip")) {
        try {
            if (std::string(argv[1]) == "zip")
                vqcodec::packFolder(argv[2], argv[3]);
            else
                vqcodec::extractArchive(argv[2], argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vqcodec: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "decompress") {
        if (!vqcodec::isDecoderFormat(argv[2])) {
            std::fprintf(stderr, "vqcodec: unknown format '%s'\n", argv[2]);
            return 2;
        }
        try {
            vqcodec::decompress(argv[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vqcodec: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc != 3 || std::string(argv[1]) != "compress")
        return usage();
    const auto found = compressors().find(argv[2]);
    if (found == compressors().end()) {
        std::fprintf(stderr, "vqcodec: unknown format '%s'\n", argv[2]);
        return 2;
    }
    try {
        DescriptorSink out(1);
        const auto encoder = found->second(out);
        streamThrough(*encoder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vqcodec: %s\n", e.what());
        return 1;
    }
    return 0;
}
