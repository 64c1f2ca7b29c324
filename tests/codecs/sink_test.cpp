#include "codecs/sink.h"

#include "codecs/codec_exception.h"
#include "test_bytes.h"
#include <gtest/gtest.h>
#include <functional>
#include <cstdint>
#include <stdexcept>

namespace codecs::test {
namespace {

// Consumes whole units of `unit` bytes and copies them to the output; the finish step writes the
// rest. Either step can be told to throw.
class UnitEncoder final : public EncoderSink {
public:
    UnitEncoder(ByteSink& downstream, std::size_t unit)
        : EncoderSink(downstream)
        , m_unit(unit)
    {
    }

    std::function<void()> failConsume;
    std::function<void()> failFinish;
    int consumeCount = 0;
    // At most this many bytes are consumed by one consume step.
    std::size_t budget = SIZE_MAX;

    using EncoderSink::inputBufferCapacity;

protected:
    void consumeInput() override
    {
        ++consumeCount;
        if (failConsume)
            failConsume();
        std::size_t allowed = budget;
        while (pending().size() >= m_unit && allowed >= m_unit) {
            outputWriter().writeBytes(pending().first(m_unit));
            advanceInput(m_unit);
            allowed -= m_unit;
        }
    }
    void finishStream() override
    {
        if (failFinish)
            failFinish();
        outputWriter().writeBytes(pending());
        advanceInput(pending().size());
        outputWriter().flush();
    }

private:
    std::size_t m_unit;
};

// A downstream that throws what it is told to on its first piece.
class ThrowingSink final : public ByteSink {
public:
    std::function<void()> fail;
    void add(std::vector<std::uint8_t>) override { fail(); }
    void close() override { ++closeCount; }
    int closeCount = 0;
};

template <typename Call>
std::exception_ptr caught(Call&& call)
{
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(EncoderSink, EmptyAddRunsNoConsumeStep)
{
    CollectingSink out;
    UnitEncoder encoder(out, 4);
    encoder.add({});
    EXPECT_EQ(encoder.consumeCount, 0);
    encoder.add(asBytes("ab"));
    EXPECT_EQ(encoder.consumeCount, 1);
    encoder.add({});
    EXPECT_EQ(encoder.consumeCount, 1);
}

TEST(EncoderSink, AddAfterCloseIsAStateError)
{
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "after a failure" : "healthy");
        CollectingSink out;
        UnitEncoder encoder(out, 4);
        if (failed) {
            encoder.failConsume = [] { throw CodecException("broken"); };
            EXPECT_THROW(encoder.add(asBytes("abc")), CodecException);
            EXPECT_THROW(encoder.close(), CodecException);
        } else {
            encoder.close();
        }
        try {
            encoder.add(asBytes("x"));
            FAIL() << "add after close succeeded";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "Cannot add to a closed sink");
        }
    }
}

TEST(EncoderSink, StoredErrorIsRaisedAgainAndKeepsDownstreamOpen)
{
    CollectingSink out;
    UnitEncoder encoder(out, 4);
    encoder.add(asBytes("ab"));
    encoder.failConsume = [] { throw CodecException("broken unit"); };
    const std::exception_ptr first = caught([&] { encoder.add(asBytes("cdef")); });
    ASSERT_TRUE(first);
    encoder.failConsume = nullptr;

    const auto address = [](std::exception_ptr error) -> const void* {
        try {
            std::rethrow_exception(error);
        } catch (const CodecException& e) {
            return &e;
        } catch (...) {
            return nullptr;
        }
    };
    const int consumed = encoder.consumeCount;
    EXPECT_EQ(address(caught([&] { encoder.add(asBytes("gh")); })), address(first));
    EXPECT_EQ(encoder.consumeCount, consumed);
    EXPECT_EQ(address(caught([&] { encoder.close(); })), address(first));
    EXPECT_EQ(out.closeCount, 0);
    EXPECT_NO_THROW(encoder.close());
    EXPECT_EQ(out.closeCount, 0);
}

TEST(EncoderSink, ConvertsRangeErrorsOfTheDownstream)
{
    const struct {
        const char* name;
        std::function<void()> fail;
        bool becomesCodecException;
    } cases[] = {
        {"out_of_range", [] { throw std::out_of_range("index 9 past 4"); }, true},
        {"range_error", [] { throw std::range_error("index 9 past 4"); }, true},
        {"format error", [] { throw FormatError("index 9 past 4"); }, true},
        {"type error", [] { throw TypeError("index 9 past 4"); }, true},
        {"argument error", [] { throw ArgumentError("index", "9 past 4"); }, false},
        {"state error", [] { throw StateError("index 9 past 4"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThrowingSink out;
        out.fail = c.fail;
        UnitEncoder encoder(out, 4);
        // The downstream sees its first piece only at the final flush.
        encoder.add(asBytes("abcdef"));
        const std::exception_ptr error = caught([&] { encoder.close(); });
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const CodecException& e) {
            EXPECT_TRUE(c.becomesCodecException);
            EXPECT_STREQ(e.what(), "index 9 past 4");
        } catch (const ArgumentError& e) {
            EXPECT_FALSE(c.becomesCodecException);
            EXPECT_EQ(e.name(), "index");
        } catch (const StateError& e) {
            EXPECT_FALSE(c.becomesCodecException);
            EXPECT_STREQ(e.what(), "index 9 past 4");
        }
        EXPECT_EQ(out.closeCount, 0);
    }
}

TEST(EncoderSink, CloseWithNothingWrittenStillFlushesAndClosesOnce)
{
    CollectingSink out;
    UnitEncoder encoder(out, 4);
    encoder.add(asBytes("abcdefghij"));
    encoder.close();
    encoder.close();
    EXPECT_EQ(out.joined(), Bytes(asBytes("abcdefghij").begin(), asBytes("abcdefghij").end()));
    EXPECT_EQ(out.closeCount, 1);
    EXPECT_EQ(encoder.totalInput(), 10u);
}

TEST(EncoderSink, CallerMayReuseItsChunkAtOnce)
{
    const Bytes input = randomBytes(300000, 7);
    for (const std::size_t unit : {std::size_t(1), std::size_t(1000), std::size_t(70000), std::size_t(500000)}) {
        for (const std::size_t chunkSize : {std::size_t(1), std::size_t(999), std::size_t(65536), std::size_t(131073)}) {
            if (unit == 1 && chunkSize == 1)
                continue;
            SCOPED_TRACE(testing::Message() << "unit " << unit << " chunk " << chunkSize);
            CollectingSink out;
            UnitEncoder encoder(out, unit);
            Bytes chunk;
            for (std::size_t pos = 0; pos < input.size(); pos += chunkSize) {
                chunk.assign(input.begin() + pos, input.begin() + std::min(input.size(), pos + chunkSize));
                encoder.add(chunk);
                std::fill(chunk.begin(), chunk.end(), 0xEE);
            }
            encoder.close();
            EXPECT_TRUE(out.joined() == input);
        }
    }
}

TEST(EncoderSink, InputBufferDoublesWhenTheRestIsOverHalfOfIt)
{
    CollectingSink out;
    UnitEncoder encoder(out, 1);
    encoder.budget = 0;
    // The unconsumed tail of a borrowed chunk moves into a fresh 64 KiB buffer.
    encoder.add(randomBytes(50000, 1));
    EXPECT_EQ(encoder.inputBufferCapacity(), 65536u);
    encoder.budget = 10000;
    encoder.add(randomBytes(1, 2));
    EXPECT_EQ(encoder.inputBufferCapacity(), 65536u);
    // 40,001 pending and 20,000 more would fit in 65,536 after moving the rest to the front, but
    // the rest is over half of the buffer.
    encoder.budget = 0;
    encoder.add(randomBytes(20000, 3));
    EXPECT_EQ(encoder.inputBufferCapacity(), 131072u);
}

TEST(EncoderSink, InputBufferGrowsToHoldPendingAndChunk)
{
    CollectingSink out;
    UnitEncoder encoder(out, 1);
    encoder.budget = 0;
    encoder.add(randomBytes(10000, 1));
    EXPECT_EQ(encoder.inputBufferCapacity(), 65536u);
    encoder.add(randomBytes(300000, 2));
    EXPECT_EQ(encoder.inputBufferCapacity(), 524288u);
}

}  // namespace
}  // namespace codecs::test
