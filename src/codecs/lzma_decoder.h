#pragma once

#include "codecs/byte_stream.h"
#include "codecs/byte_writer.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace codecs {

struct ZipEntryData;

// The coder state after the last symbols; the first seven follow a literal.
enum class LzmaState : std::uint8_t {
    litLit,
    matchLitLit,
    repLitLit,
    shortRepLitLit,
    matchLit,
    repLit,
    shortRepLit,
    litMatch,
    litLongRep,
    litShortRep,
    nonLitMatch,
    nonLitRep,
};

// Decodes raw LZMA data into a window that keeps the history (the dictionary) across calls, so
// that LZMA2 chunks can continue where the previous one stopped.
class LzmaDecoder {
public:
    // Declared sizes up to this are decoded from one in-memory copy of the input.
    static constexpr std::int64_t kWholeBufferLimit = 2097152;

    LzmaDecoder();
    ~LzmaDecoder();
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;

    // Sets the parameters (absent ones keep their value), all probabilities to the start value,
    // the state and the repeated distances; with resetDictionary the window becomes empty.
    void resetLzma(std::optional<int> pb, std::optional<int> lp, std::optional<int> lc, bool resetDictionary = false);

    // Decodes all remaining bytes of `input` as LZMA data until the window has grown by
    // declaredSize bytes or an end marker is met, writing what it produced to the sink.
    void decodeLzma(ByteInputStream& input, std::int64_t declaredSize, OutputSink& sink);

    // Grows the window so that it holds n more bytes behind the position.
    void ensureWindowCapacity(std::size_t n);
    // Once the window holds more than s + s/4 bytes, starts a new cycle at its front: the bytes
    // of the old one stay where they are and serve as history as far as the new cycle has not
    // overwritten them, which keeps at least the last s bytes without moving any.
    void slideWindow(std::uint64_t s);

    bool endMarkerMet() const { return m_endMarkerMet; }
    std::uint32_t rangeCode() const { return m_code; }

    std::uint8_t* windowData() { return m_window.get(); }
    std::size_t windowPosition() const { return m_position; }
    std::size_t windowCapacity() const { return m_capacity; }
    void setWindowPosition(std::size_t position) { m_position = position; }

    void setWindowLimit(std::uint64_t limit) { m_windowLimit = limit; }
    void setDictionarySize(std::uint64_t size) { m_dictionarySize = size; }
    std::uint64_t dictionarySize() const { return m_dictionarySize; }
    int lc() const { return m_lc; }
    int lp() const { return m_lp; }
    int pb() const { return m_pb; }

private:
    void decodeWholeBuffer(ByteInputStream& input, std::int64_t declaredSize, OutputSink& sink);
    void decodeStreaming(ByteInputStream& input, std::int64_t declaredSize, OutputSink& sink);
    void loadInput(std::span<const std::uint8_t> bytes);
    void appendInput(std::span<const std::uint8_t> bytes);
    void initRangeDecoder();
    bool readPassedEnd() const { return m_inPos > m_inEnd; }
    // Decodes symbols while the position is below target; see decodeLzma.
    void decodeTo(std::size_t target);

    int m_lc = 3;
    int m_lp = 0;
    int m_pb = 2;

    std::vector<std::uint16_t> m_literalProbs;
    std::vector<std::uint16_t> m_probs;
    LzmaState m_state = LzmaState::litLit;
    std::uint32_t m_rep[4] = {0, 0, 0, 0};

    std::unique_ptr<std::uint8_t[]> m_window;
    std::size_t m_capacity = 0;
    std::size_t m_position = 0;
    // The length of the previous cycle (0 before the first restart): a source d bytes back from
    // position p < d lies at m_previousLength - (d - p), intact while d is at most its length.
    std::size_t m_previousLength = 0;
    // The bytes decoded before the current cycle, modulo 16: position states and literal
    // positions count from the dictionary's start, not the cycle's.
    std::size_t m_phase = 0;
    std::uint64_t m_windowLimit = 0;
    std::uint64_t m_dictionarySize = 0;

    bool m_endMarkerMet = false;
    std::size_t m_endMarkerPosition = 0;
    std::size_t m_target = 0;

    std::uint32_t m_range = 0xFFFFFFFFu;
    std::uint32_t m_code = 0;
    std::vector<std::uint8_t> m_input;
    std::size_t m_inPos = 0;
    std::size_t m_inEnd = 0;
};

// Decodes a zip entry of compression method 14: the LZMA SDK header (version, properties length,
// properties) and the LZMA data up to the entry's uncompressed size or an end marker. The entry's
// raw stream is back at its position afterwards, also on failure.
void decodeZipLzma(ZipEntryData& entry, OutputSink& sink);

}  // namespace codecs
