#include "codecs/deflate.h"

#include "codecs/checked_run.h"
#include "codecs/codec_exception.h"
#include <zlib.h>
#include <climits>
#include <new>
#include <string>
#include <vector>

namespace codecs {

namespace {

constexpr std::size_t kStep = 65536;

// A raw inflater writing everything it produces straight to a sink.
class Inflater {
public:
    explicit Inflater(OutputSink& sink)
        : m_sink(sink)
        , m_out(std::make_unique_for_overwrite<std::uint8_t[]>(kStep))
    {
        const int status = inflateInit2(&m_stream, -MAX_WBITS);
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (status != Z_OK)
            throw FormatError(message("cannot start the inflater"));
    }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ended() const { return m_ended; }

    void feed(std::span<const std::uint8_t> data)
    {
        m_stream.next_in = const_cast<Bytef*>(data.data());
        m_stream.avail_in = static_cast<uInt>(data.size());
        while (!m_ended && m_stream.avail_in > 0) {
            m_stream.next_out = m_out.get();
            m_stream.avail_out = kStep;
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            const std::size_t produced = kStep - m_stream.avail_out;
            if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR)
                throw FormatError(message("corrupt deflate data"));
            if (status == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (produced)
                m_sink.writeBytes(std::span(m_out.get(), produced));
            if (status == Z_STREAM_END)
                m_ended = true;
            else if (status == Z_BUF_ERROR && produced == 0)
                break;
        }
        m_stream.next_in = nullptr;
        m_stream.avail_in = 0;
    }

    // Drains output still held inside zlib, then insists on the final block.
    void close()
    {
        while (!m_ended) {
            m_stream.next_out = m_out.get();
            m_stream.avail_out = kStep;
            const int status = inflate(&m_stream, Z_SYNC_FLUSH);
            const std::size_t produced = kStep - m_stream.avail_out;
            if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR)
                throw FormatError(message("corrupt deflate data"));
            if (produced)
                m_sink.writeBytes(std::span(m_out.get(), produced));
            if (status == Z_STREAM_END)
                m_ended = true;
            else if (produced == 0)
                break;
        }
        if (!m_ended)
            throw FormatError("the data ends before the final deflate block");
    }

private:
    std::string message(const char* fallback) const { return m_stream.msg ? m_stream.msg : fallback; }

    OutputSink& m_sink;
    std::unique_ptr<std::uint8_t[]> m_out;
    z_stream m_stream{};
    bool m_ended = false;
};

void inflateAll(ByteInputStream& input, OutputSink& sink)
{
    Inflater inflater(sink);
    auto* memory = dynamic_cast<MemoryInputStream*>(&input);
    std::unique_ptr<std::uint8_t[]> buffer;
    while (!inflater.ended()) {
        std::span<const std::uint8_t> piece;
        if (memory) {
            const SharedBytes view = memory->view(kStep);
            if (view.empty())
                break;
            memory->skip(static_cast<std::int64_t>(view.size()));
            inflater.feed(view);
            continue;
        }
        if (!buffer)
            buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kStep);
        const std::size_t got = input.read(std::span(buffer.get(), kStep));
        if (got == 0)
            break;
        inflater.feed(std::span(buffer.get(), got));
    }
    inflater.close();
}

}  // namespace

void inflateToSink(ByteInputStream& input, OutputSink& sink, std::optional<std::int64_t> maxOutputSize)
{
    runCapped(sink, maxOutputSize, [&](OutputSink& out) {
        runChecked("zlib", false, true, [&] {
            inflateAll(input, out);
            return true;
        });
    });
}

SharedBytes inflateBytes(SharedBytes bytes, std::optional<std::int64_t> expectedSize)
{
    std::size_t capacity = GrowableByteBuffer::kDefaultCapacity;
    if (expectedSize) {
        if (*expectedSize >= 0 && *expectedSize < 32768)
            capacity = static_cast<std::size_t>(*expectedSize);
    } else if (bytes.size() < 16) {
        capacity = 64;
    } else if (bytes.size() < 8192) {
        capacity = 4 * bytes.size();
    }
    MemoryOutputBuffer buffer(capacity);
    if (expectedSize) {
        MemoryInputStream input(bytes);
        inflateToSink(input, buffer, expectedSize);
    } else {
        runChecked("zlib", false, true, [&] {
            Inflater inflater(buffer);
            for (std::size_t at = 0; at < bytes.size() && !inflater.ended(); at += UINT_MAX / 2)
                inflater.feed(bytes.span().subspan(at, std::min<std::size_t>(bytes.size() - at, UINT_MAX / 2)));
            inflater.close();
            return true;
        });
    }
    SharedBytes result = buffer.bytes();
    if (result.size() < buffer.capacity() / 2)
        return SharedBytes::copyOf(result);
    return result;
}

struct RawDeflater::State {
    z_stream stream{};
    std::unique_ptr<std::uint8_t[]> out = std::make_unique_for_overwrite<std::uint8_t[]>(kStep);
};

RawDeflater::RawDeflater(int level)
    : m_state(std::make_unique<State>())
    , m_level(level)
{
    const int status = deflateInit2(&m_state->stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (status == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (status != Z_OK)
        throw ArgumentError("level", "is not a deflate level", std::to_string(level));
}

RawDeflater::~RawDeflater()
{
    deflateEnd(&m_state->stream);
}

void RawDeflater::reset(OutputSink& output)
{
    deflateReset(&m_state->stream);
    m_output = &output;
}

void RawDeflater::write(std::span<const std::uint8_t> data)
{
    while (!data.empty()) {
        const std::size_t step = std::min<std::size_t>(data.size(), UINT_MAX / 2);
        m_state->stream.next_in = const_cast<Bytef*>(data.data());
        m_state->stream.avail_in = static_cast<uInt>(step);
        run(Z_NO_FLUSH);
        data = data.subspan(step);
    }
}

void RawDeflater::finish()
{
    m_state->stream.next_in = nullptr;
    m_state->stream.avail_in = 0;
    run(Z_FINISH);
}

void RawDeflater::run(int flush)
{
    z_stream& stream = m_state->stream;
    while (true) {
        stream.next_out = m_state->out.get();
        stream.avail_out = kStep;
        const int status = deflate(&stream, flush);
        if (status == Z_STREAM_ERROR)
            throw StateError("the deflater is in a bad state");
        const std::size_t produced = kStep - stream.avail_out;
        if (produced)
            m_output->writeBytes(std::span(m_state->out.get(), produced));
        if (flush == Z_FINISH ? status == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0))
            return;
    }
}

}  // namespace codecs
