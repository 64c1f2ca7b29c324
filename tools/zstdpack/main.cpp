// zstdpack: writes one zstd frame of a whole input to standard output.
//
//   zstdpack [--level N] [FILE]
//
// The frame carries the content size: a file's size is known up front; a pipe on standard input
// is read to its end first.
// The encoder is fed in 1 MiB adds. A bad argument prints usage and exits with status 2; a read,
// write or codec failure prints one line and exits with status 1.

#include "codecs/byte_sink.h"
#include "codecs/zstd_encoder.h"
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kAddSize = 1 << 20;

class DescriptorSink final : public codecs::ByteSink {
public:
    explicit DescriptorSink(int fd) : m_fd(fd) {}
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

// Fills the buffer as far as the input goes; returns the bytes read, 0 at the end.
std::size_t readSome(int fd, std::vector<std::uint8_t>& buffer, const std::string& name)
{
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

std::vector<std::uint8_t> readAll(int fd, const std::string& name)
{
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> buffer(kAddSize);
    while (const std::size_t got = readSome(fd, buffer, name))
        data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return data;
}

int usage()
{
    std::fprintf(stderr, "usage: zstdpack [--level N] [FILE] > output   (N from -131072 to 22, default 3)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int level = 3;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--level" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), level);
            if (error != std::errc() || end != value.data() + value.size() || level < -131072 || level > 22)
                return usage();
        } else if (path.empty() && !arg.starts_with("-")) {
            path = arg;
        } else {
            return usage();
        }
    }
    try {
        int fd = 0;
        if (!path.empty()) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        }
        const std::string name = path.empty() ? "standard input" : path;
        DescriptorSink out(1);
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            // A regular file tells its size; mapped, its pages go to the encoder without a copy.
            const std::size_t size = static_cast<std::size_t>(info.st_size);
            auto encoder = codecs::newZstdEncoder(out, static_cast<std::int64_t>(size), level);
            if (size > 0) {
                void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
                if (mapped == MAP_FAILED)
                    throw std::runtime_error("cannot map " + name + ": " + std::strerror(errno));
                ::madvise(mapped, size, MADV_SEQUENTIAL);
                const std::span<const std::uint8_t> input(static_cast<const std::uint8_t*>(mapped), size);
                for (std::size_t pos = 0; pos < size; pos += kAddSize)
                    encoder->add(input.subspan(pos, std::min(kAddSize, size - pos)));
                ::munmap(mapped, size);
            }
            encoder->close();
        } else {
            const std::vector<std::uint8_t> input = readAll(fd, name);
            auto encoder = codecs::newZstdEncoder(out, static_cast<std::int64_t>(input.size()), level);
            for (std::size_t pos = 0; pos < input.size(); pos += kAddSize)
                encoder->add(std::span(input).subspan(pos, std::min(kAddSize, input.size() - pos)));
            encoder->close();
        }
        if (fd != 0)
            ::close(fd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zstdpack: %s\n", e.what());
        return 1;
    }
    return 0;
}
