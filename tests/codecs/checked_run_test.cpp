#include "codecs/checked_run.h"

#include "codecs/byte_writer.h"
#include "test_bytes.h"
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>

namespace codecs::test {
namespace {

enum class Outcome { True, False, Same, Plain };

struct Result {
    Outcome outcome;
    std::string message;
};

// What a checked run makes of one failure: true, false, the failure itself raised again, or a
// plain CodecFormatException (with its message).
template <typename Failure>
Result run(const Failure& failure, bool keep, bool strict, const char* label = "zip")
{
    try {
        const bool ok = runChecked(label, keep, strict, [&]() -> bool { throw failure; });
        return {ok ? Outcome::True : Outcome::False, {}};
    } catch (const std::exception& e) {
        if (typeid(e) == typeid(Failure))
            return {Outcome::Same, e.what()};
        EXPECT_EQ(typeid(e), typeid(CodecFormatException));
        return {Outcome::Plain, e.what()};
    }
}

TEST(CheckedRun, EachKindOfFailureTakesItsFinalForm)
{
    using O = Outcome;
    struct Row {
        const char* what;
        std::function<Result(bool, bool)> run;
        // Outcomes for (keep, strict) = (no, no), (yes, no), (no, yes), (yes, yes).
        Outcome outcomes[4];
        std::string plainMessage;
    };
    const std::vector<Row> rows = {
        {"password", [](bool k, bool s) { return run(PasswordException("zip: wrong or missing password for a"), k, s); },
         {O::Same, O::Same, O::Same, O::Same}, ""},
        {"size limit", [](bool k, bool s) { return run(SizeLimitException(sizeLimitMessage(4)), k, s); },
         {O::Same, O::Same, O::Same, O::Same}, ""},
        {"mac", [](bool k, bool s) { return run(MacMismatchException("macs don't match"), k, s); },
         {O::Same, O::Same, O::Same, O::Same}, ""},
        {"checksum", [](bool k, bool s) { return run(ChecksumException("zip: CRC32 of a does not match"), k, s); },
         {O::False, O::False, O::Plain, O::Same}, "zip: CRC32 of a does not match"},
        {"codec", [](bool k, bool s) { return run(CodecFormatException("zip: central directory is damaged"), k, s); },
         {O::False, O::False, O::Same, O::Same}, ""},
        {"format", [](bool k, bool s) { return run(FormatError("bad"), k, s); },
         {O::False, O::False, O::Plain, O::Plain}, "Invalid zip data: bad"},
        {"range", [](bool k, bool s) { return run(RangeError("position", -1, 0, 9), k, s); },
         {O::False, O::False, O::Plain, O::Plain}, "Invalid zip data: position: -1 is not in the range 0 to 9"},
        {"type", [](bool k, bool s) { return run(TypeError("not bytes"), k, s); },
         {O::False, O::False, O::Plain, O::Plain}, "Invalid zip data: not bytes"},
        {"other", [](bool k, bool s) { return run(std::runtime_error("disk on fire"), k, s); },
         {O::Same, O::Same, O::Same, O::Same}, ""},
    };
    for (const Row& row : rows) {
        int index = 0;
        for (const bool strict : {false, true})
            for (const bool keep : {false, true}) {
                SCOPED_TRACE(std::string(row.what) + (keep ? " keep" : "") + (strict ? " strict" : ""));
                const Result result = row.run(keep, strict);
                EXPECT_EQ(result.outcome, row.outcomes[index++]);
                if (result.outcome == O::Plain) {
                    EXPECT_EQ(result.message, row.plainMessage);
                }
            }
    }
}

TEST(CheckedRun, FalseResultIsInvalidDataWhenStrict)
{
    EXPECT_FALSE(runChecked("zip", false, false, [] { return false; }));
    EXPECT_TRUE(runChecked("zip", false, true, [] { return true; }));
    try {
        runChecked("zip", false, true, [] { return false; });
        ADD_FAILURE() << "no failure";
    } catch (const CodecFormatException& e) {
        EXPECT_STREQ(e.what(), "Invalid zip data");
    }
}

TEST(CappedRun, LimitsTheSinkAndReportsASwallowedSizeError)
{
    MemoryOutputBuffer sink;
    EXPECT_THROW(runCapped(sink, 0, [](OutputSink& out) { out.writeByte(1); }), SizeLimitException);
    EXPECT_EQ(sink.length(), 0u);

    bool ran = false;
    try {
        runCapped(sink, -1, [&](OutputSink&) { ran = true; });
        ADD_FAILURE() << "no failure";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "maxOutputSize");
        EXPECT_EQ(e.message(), "is negative");
        EXPECT_EQ(e.value(), "-1");
    }
    EXPECT_FALSE(ran);

    try {
        runCapped(sink, 3, [](OutputSink& out) {
            try {
                out.writeBytes(asBytes("four"));
            } catch (const SizeLimitException&) {
                // A decoder that swallows the error.
            }
            return true;
        });
        ADD_FAILURE() << "no failure";
    } catch (const SizeLimitException& e) {
        EXPECT_STREQ(e.what(), "The decoded data is larger than the 3 bytes allowed");
    }

    // A different failure after the limit was passed still reports the limit.
    EXPECT_THROW(runCapped(sink, 3,
                           [](OutputSink& out) {
                               try {
                                   out.writeBytes(asBytes("four"));
                               } catch (const SizeLimitException&) {
                                   // Swallowed on purpose: the run must still report it.
                               }
                               throw FormatError("later");
                           }),
                 SizeLimitException);
    EXPECT_EQ(runCapped(sink, std::nullopt, [](OutputSink& out) { return out.length(); }), 0u);
}

}  // namespace
}  // namespace codecs::test
