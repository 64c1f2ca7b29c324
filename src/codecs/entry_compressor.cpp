#include "codecs/entry_compressor.h"

#include "codecs/byte_sink.h"
#include "codecs/bzip2_encoder.h"
#include "codecs/codec_exception.h"
#include "codecs/xz_encoder.h"
#include "codecs/zip_extraction.h"
#include "codecs/zstd_byte_source.h"
#include "codecs/zstd_encoder.h"
#include "codecs/zstd_parameters.h"
#include <memory>

namespace codecs {

namespace {

constexpr std::size_t kPieceSize = 65536;

// Hands every piece of an encoder straight to an output sink and leaves it open at the end.
class OutputForwarder final : public ByteSink {
public:
    explicit OutputForwarder(OutputSink& output)
        : m_output(output)
    {
    }
    void add(std::vector<std::uint8_t> piece) override { m_output.writeBytes(piece); }
    void close() override {}

private:
    OutputSink& m_output;
};

// Reads an input in pieces of at most 64 KiB: views of memory, else through one buffer.
class PieceReader {
public:
    explicit PieceReader(ByteInputStream& input)
        : m_input(input)
        , m_memory(dynamic_cast<MemoryInputStream*>(&input))
    {
    }
    std::span<const std::uint8_t> next(std::size_t most = kPieceSize)
    {
        const std::int64_t left = m_input.remaining();
        if (left <= 0)
            return {};
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(most)));
        if (m_memory) {
            m_view = m_memory->view(size);
            m_memory->skip(static_cast<std::int64_t>(m_view.size()));
            return m_view;
        }
        if (m_buffer.empty())
            m_buffer.resize(kPieceSize);
        const std::size_t got = m_input.read(std::span<std::uint8_t>(m_buffer.data(), size));
        return {m_buffer.data(), got};
    }

private:
    ByteInputStream& m_input;
    MemoryInputStream* m_memory;
    SharedBytes m_view;
    std::vector<std::uint8_t> m_buffer;
};

class StreamByteSource final : public ByteSource {
public:
    explicit StreamByteSource(ByteInputStream& input)
        : m_input(input)
    {
    }
    std::size_t read(std::span<std::uint8_t> into) override { return m_input.read(into); }

private:
    ByteInputStream& m_input;
};

}  // namespace

void bzip2OneShot(ByteInputStream& input, OutputSink& output)
{
    Bzip2BlockCompressor compressor;
    const std::int64_t hint = dynamic_cast<MemoryInputStream*>(&input) ? input.remaining() : -1;
    compressor.begin(hint, output);
    PieceReader reader(input);
    for (auto piece = reader.next(); !piece.empty(); piece = reader.next()) {
        for (const std::uint8_t byte : piece) {
            compressor.addByte(byte);
            if (compressor.isBlockFull() && !compressor.endBlock())
                throw CodecFormatException("bzip2: a block could not be coded");
        }
    }
    compressor.endStream();
}

void xzStoredOneShot(ByteInputStream& input, OutputSink& output)
{
    const detail::PositionGuard restore(input);
    OutputForwarder forward(output);
    XzEncoder encoder(forward, XZCheck::Crc64);
    PieceReader reader(input);
    for (auto piece = reader.next(XzEncoder::kChunkSize); !piece.empty(); piece = reader.next(XzEncoder::kChunkSize))
        encoder.add(piece);
    encoder.close();
}

void zstdOneShot(ByteInputStream& input, OutputSink& output, std::optional<int> level)
{
    try {
        const std::int64_t size = input.remaining();
        if (auto* memory = dynamic_cast<MemoryInputStream*>(&input)) {
            const SharedBytes view = memory->view(static_cast<std::size_t>(size));
            memory->skip(size);
            MemoryByteSource source(view.span());
            compressZstdEntry(source, size, level.value_or(ZstdParameters::kDefaultLevel), output);
            return;
        }
        StreamByteSource source(input);
        compressZstdEntry(source, size, level.value_or(ZstdParameters::kDefaultLevel), output);
    } catch (...) {
        std::rethrow_exception(CodecErrorWrap(std::current_exception(), "zstd: "));
    }
}

}  // namespace codecs
