#include "codecs/sink.h"

#include "codecs/byte_sink.h"
#include "codecs/codec_exception.h"
#include <cstring>

namespace codecs {

namespace {

constexpr std::size_t kInitialInputBuffer = 65536;

}  // namespace

EncoderSink::EncoderSink(ByteSink& downstream)
    : m_downstream(downstream)
{
}

EncoderSink::~EncoderSink() = default;

void EncoderSink::add(std::span<const std::uint8_t> chunk)
{
    if (m_closed)
        throw StateError("Cannot add to a closed sink");
    if (m_error)
        std::rethrow_exception(m_error);
    if (chunk.empty())
        return;

    if (m_inputStart != m_inputEnd) {
        appendToInputBuffer(chunk);
        runGuarded(&EncoderSink::consumeInput);
        return;
    }
    // Nothing pending: compress straight from the caller's chunk and keep only its unconsumed
    // tail, so that no reference to the chunk outlives this call.
    m_input = chunk.data();
    m_inputStart = 0;
    m_inputEnd = chunk.size();
    try {
        runGuarded(&EncoderSink::consumeInput);
    } catch (...) {
        compactBorrowedInput();
        throw;
    }
    compactBorrowedInput();
}

void EncoderSink::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_error)
        std::rethrow_exception(m_error);
    runGuarded(&EncoderSink::consumeInput);
    runGuarded(&EncoderSink::finishStream);
    m_downstream.close();
}

EncoderOutputWriter& EncoderSink::outputWriter()
{
    if (!m_outputWriter)
        m_outputWriter = std::make_unique<EncoderOutputWriter>(m_downstream);
    return *m_outputWriter;
}

void EncoderSink::runGuarded(void (EncoderSink::*step)())
{
    try {
        (this->*step)();
    } catch (...) {
        if (!m_error)
            m_error = CodecErrorWrap(std::current_exception());
        dropInput();
        std::rethrow_exception(m_error);
    }
}

void EncoderSink::appendToInputBuffer(std::span<const std::uint8_t> chunk)
{
    const std::size_t pendingCount = m_inputEnd - m_inputStart;
    const std::size_t chunkSize = chunk.size();
    const std::size_t capacity = m_bufferCapacity;
    const bool inBuffer = m_input == m_buffer.get();

    if (inBuffer && m_inputStart < pendingCount && m_inputStart + pendingCount + chunkSize <= capacity) {
        std::memcpy(m_buffer.get() + m_inputEnd, chunk.data(), chunkSize);
        m_inputEnd += chunkSize;
        return;
    }
    if (pendingCount + chunkSize > capacity || pendingCount > capacity / 2) {
        std::size_t grown = capacity == 0 ? kInitialInputBuffer : capacity;
        if (pendingCount > grown / 2)
            grown *= 2;
        while (grown < pendingCount + chunkSize)
            grown *= 2;
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        std::memcpy(buffer.get(), m_input + m_inputStart, pendingCount);
        m_buffer = std::move(buffer);
        m_bufferCapacity = grown;
    } else {
        std::memmove(m_buffer.get(), m_input + m_inputStart, pendingCount);
    }
    m_input = m_buffer.get();
    m_inputStart = 0;
    std::memcpy(m_buffer.get() + pendingCount, chunk.data(), chunkSize);
    m_inputEnd = pendingCount + chunkSize;
}

void EncoderSink::compactBorrowedInput()
{
    const std::size_t rest = m_inputEnd - m_inputStart;
    if (rest && m_input != m_buffer.get()) {
        if (m_bufferCapacity < rest) {
            std::size_t grown = m_bufferCapacity == 0 ? kInitialInputBuffer : m_bufferCapacity;
            while (grown < rest)
                grown *= 2;
            m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
            m_bufferCapacity = grown;
        }
        std::memcpy(m_buffer.get(), m_input + m_inputStart, rest);
    }
    m_input = m_buffer.get();
    m_inputStart = 0;
    m_inputEnd = rest;
}

void EncoderSink::dropInput()
{
    m_buffer.reset();
    m_bufferCapacity = 0;
    m_input = nullptr;
    m_inputStart = 0;
    m_inputEnd = 0;
}

}  // namespace codecs
