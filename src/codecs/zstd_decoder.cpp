#include "codecs/zstd_decoder.h"

#include "codecs/byte_stream_sinks.h"
#include "codecs/checked_run.h"
#include "codecs/zstd_dec_internal.h"
#include "codecs/zstd_xxhash.h"
#include <algorithm>

namespace codecs {

namespace {

constexpr std::uint32_t kFrameMagic = 0xFD2FB528u;
constexpr std::size_t kBlockLimit = 131072;
constexpr std::size_t kSpare = 32;
constexpr std::size_t kSinkSlice = 1048576;

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::size_t peekInto(ByteInputStream& input, std::uint8_t* out, std::size_t n)
{
    const auto window = input.peekStream(static_cast<std::int64_t>(n));
    return window->read(std::span<std::uint8_t>(out, n));
}

class FrameDecoder {
public:
    FrameDecoder(const ZstdDecoder& decoder, ByteInputStream& input, OutputSink& output)
        : m_decoder(decoder)
        , m_input(input)
        , m_output(output)
        , m_blockBuffer(3 + kBlockLimit + detail::kLiteralOverread)
    {
    }

    void run()
    {
        bool sawFrame = false;
        while (m_input.remaining() > 0) {
            const std::int64_t remaining = m_input.remaining();
            if (remaining < 4)
                throw ZstdFrameException("Trailing bytes are not a frame");
            std::uint8_t head[18];
            const std::size_t got = peekInto(m_input, head, std::min<std::int64_t>(18, remaining));
            const std::uint32_t magic = le32(head);
            if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
                if (remaining < 8)
                    throw ZstdFrameException("Skippable frame header is truncated");
                const std::int64_t length = static_cast<std::int64_t>(le32(head + 4)) + 8;
                if (remaining < length)
                    throw ZstdFrameException("Skippable frame is truncated");
                m_input.skip(length);
                sawFrame = true;
            } else if (magic == kFrameMagic) {
                const ZstdFrameHeader header = readZstdFrameHeader({head, got}, m_decoder.windowLimit());
                if (header.dictionaryId != 0)
                    throw ZstdFrameException("Frame needs dictionary " + std::to_string(header.dictionaryId));
                m_input.skip(4 + header.headerLength);
                sawFrame = true;
                decodeFrame(header);
            } else {
                throw ZstdFrameException("Not a zstd frame");
            }
        }
        if (!sawFrame)
            throw ZstdFrameException("No frame: the input is empty");
    }

private:
    void decodeFrame(const ZstdFrameHeader& header)
    {
        detail::ZstdOutputWindow window;
        Xxh64 hash;
        window.windowSize = header.windowSize;
        window.sink = &m_output;
        window.blockMaximum = static_cast<std::size_t>(std::min<std::int64_t>(header.windowSize, kBlockLimit));
        window.reservation = 2 * window.blockMaximum + 128;
        window.writePerBlock = dynamic_cast<SizeCappedOutput*>(&m_output) != nullptr;
        window.hashing = header.hasChecksum;
        if (header.contentSize)
            window.contentSize = static_cast<std::uint64_t>(*header.contentSize);
        window.hash = &hash;
        try {
            decodeBlocks(header, window);
        } catch (...) {
            window.endFrame();
            throw;
        }
        window.endFrame();
        if (header.hasChecksum) {
            std::uint8_t stored[4];
            if (m_input.remaining() < 4 || m_input.read(std::span<std::uint8_t>(stored, 4)) < 4)
                throw ZstdFrameException("Content checksum is truncated");
            if (static_cast<std::uint32_t>(hash.digest()) != le32(stored))
                throw ZstdFrameException("Content checksum does not match");
        }
    }

    void decodeBlocks(const ZstdFrameHeader& header, detail::ZstdOutputWindow& window)
    {
        detail::ZstdLiteralsDecoder literals;
        detail::ZstdSequencesDecoder sequences;
        std::array<std::uint32_t, 3> repeatOffsets = {1, 4, 8};
        const std::size_t blockMaximum = window.blockMaximum;
        auto* memory = dynamic_cast<MemoryInputStream*>(&m_input);
        for (;;) {
            if (m_input.remaining() < 3 || m_input.read(std::span<std::uint8_t>(m_blockBuffer.data(), 3)) < 3)
                throw ZstdFrameException("Block header is truncated");
            const std::uint32_t blockHeader = static_cast<std::uint32_t>(m_blockBuffer[0]) |
                                              static_cast<std::uint32_t>(m_blockBuffer[1]) << 8 |
                                              static_cast<std::uint32_t>(m_blockBuffer[2]) << 16;
            const bool last = blockHeader & 1;
            const unsigned type = (blockHeader >> 1) & 3;
            const std::size_t size = blockHeader >> 3;
            if (size > blockMaximum)
                throw ZstdFrameException("Block of " + std::to_string(size) + " bytes is above the " +
                                         std::to_string(blockMaximum) + " its frame allows");
            if (type == 3)
                throw ZstdBlockException("Reserved block type");
            const std::size_t contentLength = type == 1 ? 1 : size;
            SharedBytes view;
            const std::uint8_t* content = nullptr;
            // How far past the content its bytes may be read: the block buffer has spare room, a
            // view of memory input what of the input follows.
            std::size_t readableAfter = detail::kLiteralOverread;
            // A raw block from a stream is read straight into the window below: staging it in the
            // block buffer copied every byte of incompressible input once more.
            const bool rawIntoWindow = type == 0 && !memory;
            if (rawIntoWindow) {
                // Its bytes are read below, once the window has room for them.
            } else if (memory && m_input.remaining() >= static_cast<std::int64_t>(contentLength)) {
                readableAfter = static_cast<std::size_t>(
                    std::min<std::int64_t>(m_input.remaining() - static_cast<std::int64_t>(contentLength),
                                           static_cast<std::int64_t>(detail::kLiteralOverread)));
                view = memory->view(contentLength);
                memory->skip(static_cast<std::int64_t>(contentLength));
                content = view.data();
            } else {
                if (m_input.read(std::span<std::uint8_t>(m_blockBuffer.data() + 3, contentLength)) < contentLength)
                    throw ZstdFrameException("Block is truncated");
                content = m_blockBuffer.data() + 3;
            }
            window.reserve(window.reservation);
            const std::size_t blockStart = window.fill;
            std::uint8_t* out = window.buffer.get();
            if (type == 0) {
                if (rawIntoWindow) {
                    if (size > 0 && m_input.read(std::span<std::uint8_t>(out + blockStart, size)) < size)
                        throw ZstdFrameException("Block is truncated");
                } else if (size > 0) {
                    std::memcpy(out + blockStart, content, size);
                }
                window.fill = blockStart + size;
            } else if (type == 1) {
                std::memset(out + blockStart, content[0], size);
                window.fill = blockStart + size;
            } else {
                literals.destination = blockStart + blockMaximum + 64;
                const std::size_t used =
                    detail::decodeLiterals(literals, content, 0, size, blockMaximum, out, readableAfter);
                detail::decodeSequences(sequences, content, used, size, literals, window, repeatOffsets);
            }
            if (header.contentSize && window.produced() > static_cast<std::uint64_t>(*header.contentSize)) {
                const std::uint64_t produced = window.produced();
                window.fill = blockStart;
                throw ZstdFrameException("Frame produced " + std::to_string(produced) + " bytes against the " +
                                         std::to_string(*header.contentSize) + " it declared");
            }
            if (window.writePerBlock)
                window.passOn();
            if (last)
                break;
        }
        if (header.contentSize && window.produced() != static_cast<std::uint64_t>(*header.contentSize))
            throw ZstdFrameException("Frame produced " + std::to_string(window.produced()) + " bytes against the " +
                                     std::to_string(*header.contentSize) + " it declared");
    }

    const ZstdDecoder& m_decoder;
    ByteInputStream& m_input;
    OutputSink& m_output;
    std::vector<std::uint8_t> m_blockBuffer;
};

}  // namespace

void detail::ZstdOutputWindow::reserve(std::size_t k)
{
    if (capacity >= fill + k)
        return;
    if (k == reservation && fill >= reservation + static_cast<std::size_t>(windowSize)) {
        passOn();
        movedOut += fill;
        previousCycleLength = fill;
        fill = 0;
        writtenMark = 0;
        return;
    }
    const std::size_t need = fill + k;
    const std::size_t limit = static_cast<std::size_t>(windowSize) + 2 * k;
    // The first buffer holds the whole window at once, as far as 32 MiB: growing it step by step
    // copied the output made so far each time, and each new buffer's pages were faulted in afresh.
    // Pages the output never reaches are never touched, so they cost no memory. A declared content
    // size only makes it smaller: what a header claims never reserves more than 32 MiB before
    // that much output has been made.
    constexpr std::size_t kAtOnce = 33554432;
    std::size_t size = capacity == 0 ? std::max(need, std::min(limit, kAtOnce)) : capacity;
    if (capacity == 0 && contentSize)
        size = static_cast<std::size_t>(std::min<std::uint64_t>(*contentSize + k, size));
    while (size < need) {
        if (size >= kAtOnce) {
            size = limit;
            break;
        }
        size *= 2;
    }
    size = std::max(std::min(size, limit), need);
    auto grown = allocateLargeBuffer(size + kSpare);
    if (fill > 0)
        std::memcpy(grown.get(), buffer.get(), fill);
    buffer = std::move(grown);
    capacity = size;
}

void detail::ZstdOutputWindow::passOn()
{
    while (writtenMark < fill) {
        const std::size_t n = std::min(fill - writtenMark, kSinkSlice);
        const std::span<const std::uint8_t> slice(buffer.get() + writtenMark, n);
        if (hashing)
            hash->update(slice);
        writtenMark += n;
        sink->writeBytes(slice);
    }
}

void detail::ZstdOutputWindow::endFrame()
{
    passOn();
    movedOut += fill;
    fill = 0;
    writtenMark = 0;
    previousCycleLength = 0;
}

ZstdFrameHeader readZstdFrameHeader(std::span<const std::uint8_t> bytes, std::int64_t windowLimit)
{
    const std::size_t n = bytes.size();
    if (n < 5)
        throw ZstdFrameException("Frame header is missing");
    const std::uint8_t descriptor = bytes[4];
    if (descriptor & 0x08)
        throw ZstdFrameException("Reserved bit is set in the frame header");
    ZstdFrameHeader header;
    const bool singleSegment = descriptor & 0x20;
    header.hasChecksum = descriptor & 0x04;
    static constexpr std::size_t kDictionaryIdSizes[4] = {0, 1, 2, 4};
    const std::size_t dictionaryIdSize = kDictionaryIdSizes[descriptor & 3];
    const unsigned sizeFlag = descriptor >> 6;
    const std::size_t contentSizeSize = sizeFlag == 0 ? (singleSegment ? 1 : 0) : std::size_t{1} << sizeFlag;
    std::size_t pos = 5;
    if (!singleSegment) {
        if (n < 6)
            throw ZstdFrameException("Window descriptor is missing");
        const unsigned exponent = bytes[5] >> 3;
        const unsigned mantissa = bytes[5] & 7;
        const std::int64_t base = std::int64_t{1} << (10 + exponent);
        header.windowSize = base + base / 8 * mantissa;
        pos = 6;
    }
    if (n < pos + dictionaryIdSize)
        throw ZstdFrameException("Dictionary id is truncated");
    for (std::size_t i = 0; i < dictionaryIdSize; ++i)
        header.dictionaryId |= static_cast<std::uint32_t>(bytes[pos + i]) << (8 * i);
    pos += dictionaryIdSize;
    if (contentSizeSize > 0) {
        if (n < pos + contentSizeSize)
            throw ZstdFrameException("Frame content size is truncated");
        std::uint64_t value = 0;
        for (std::size_t i = contentSizeSize; i-- > 0;) {
            if (value > (std::uint64_t{1} << 45))
                throw ZstdFrameException("Frame content size is too large to decode");
            value = value << 8 | bytes[pos + i];
        }
        if (contentSizeSize == 2)
            value += 256;
        header.contentSize = static_cast<std::int64_t>(value);
        pos += contentSizeSize;
    }
    if (singleSegment)
        header.windowSize = *header.contentSize;
    if (header.windowSize > windowLimit)
        throw SizeLimitException("Window of " + std::to_string(header.windowSize) + " bytes is above the " +
                                 std::to_string(windowLimit) + " limit");
    header.headerLength = static_cast<int>(pos - 4);
    return header;
}

void decodeZstd(const ZstdDecoder& decoder, ByteInputStream& input, OutputSink& output)
{
    runChecked("zstd", false, true, [&] {
        FrameDecoder(decoder, input, output).run();
        return true;
    });
}

std::string zstdTextForm(const std::exception& error)
{
    if (const auto* zstd = dynamic_cast<const ZstdCodecError*>(&error))
        return zstd->text();
    return error.what();
}

}  // namespace codecs
