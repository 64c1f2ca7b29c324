#pragma once

#include "codecs/output_writer.h"
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>

namespace codecs {

class ByteSink;

// The streaming base of the encoders. A caller pushes bytes in any chunking with add() and ends
// the stream with close(); a subclass compresses the pending input in its own units and writes
// through outputWriter() to the downstream sink.
//
// The first failure of a compression step is stored: from then on add() raises that same error
// object, and the first close() raises it and leaves the downstream open.
class EncoderSink {
public:
    explicit EncoderSink(ByteSink& downstream);
    virtual ~EncoderSink();

    EncoderSink(const EncoderSink&) = delete;
    EncoderSink& operator=(const EncoderSink&) = delete;

    // The chunk is only borrowed: the caller may reuse it once add() returns.
    void add(std::span<const std::uint8_t> chunk);
    // Ends the stream and closes the downstream. A second call does nothing.
    void close();

    bool isClosed() const { return m_closed; }
    // Input bytes the encoder has consumed so far.
    std::uint64_t totalInput() const { return m_totalInput; }

protected:
    // Compresses as much of pending() as the format's unit allows; the rest stays pending.
    virtual void consumeInput() = 0;
    // Compresses everything pending, writes the trailer and flushes the output writer.
    virtual void finishStream() = 0;

    // The bytes not yet consumed; valid until the next advanceInput() or the end of the step.
    std::span<const std::uint8_t> pending() const { return {m_input + m_inputStart, m_inputEnd - m_inputStart}; }
    // Marks `count` pending bytes as consumed.
    void advanceInput(std::size_t count)
    {
        m_inputStart += count;
        m_totalInput += count;
    }
    // The writer on the downstream, created on first use.
    EncoderOutputWriter& outputWriter();

    std::size_t inputBufferCapacity() const { return m_bufferCapacity; }

private:
    void runGuarded(void (EncoderSink::*step)());
    void appendToInputBuffer(std::span<const std::uint8_t> chunk);
    void compactBorrowedInput();
    void dropInput();

    ByteSink& m_downstream;
    std::unique_ptr<EncoderOutputWriter> m_outputWriter;

    // The pending bytes are m_input[m_inputStart, m_inputEnd). m_input is either the caller's
    // chunk, during one add(), or m_buffer.
    const std::uint8_t* m_input = nullptr;
    std::size_t m_inputStart = 0;
    std::size_t m_inputEnd = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_bufferCapacity = 0;

    bool m_closed = false;
    std::exception_ptr m_error;
    std::uint64_t m_totalInput = 0;
};

}  // namespace codecs
