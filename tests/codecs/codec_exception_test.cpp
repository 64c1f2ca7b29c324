#include "codecs/codec_exception.h"

#include <gtest/gtest.h>
#include <functional>
#include <typeinfo>

namespace codecs::test {
namespace {

TEST(CodecErrorWrap, ConvertsFormatRangeAndTypeErrorsUnderThePrefix)
{
    const struct {
        const char* name;
        std::function<void()> raise;
        bool converted;
    } cases[] = {
        {"format error", [] { throw FormatError("bad frame"); }, true},
        {"out_of_range", [] { throw std::out_of_range("bad frame"); }, true},
        {"range_error", [] { throw std::range_error("bad frame"); }, true},
        {"type error", [] { throw TypeError("bad frame"); }, true},
        {"bad_cast", [] { throw std::bad_cast(); }, true},
        {"codec exception", [] { throw CodecException("bad frame"); }, false},
        {"state error", [] { throw StateError("bad frame"); }, false},
        {"argument error", [] { throw ArgumentError("level", "bad frame"); }, false},
        {"unsupported operation", [] { throw UnsupportedOperationError("bad frame"); }, false},
        {"bad_alloc", [] { throw std::bad_alloc(); }, false},
        {"other runtime error", [] { throw std::runtime_error("bad frame"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::exception_ptr original;
        std::string text;
        try {
            c.raise();
        } catch (const std::exception& e) {
            original = std::current_exception();
            text = e.what();
        }
        const std::exception_ptr result = CodecErrorWrap(original, "zstd: ");
        EXPECT_EQ(result == original, !c.converted);
        try {
            std::rethrow_exception(result);
        } catch (const CodecFormatException& e) {
            EXPECT_EQ(e.what(), c.converted ? "zstd: " + text : text);
        } catch (...) {
            EXPECT_FALSE(c.converted);
        }
    }
}

TEST(CodecErrorWrap, EmptyPrefixKeepsTheText)
{
    const auto wrapped = CodecErrorWrap(std::make_exception_ptr(std::out_of_range("index 3")));
    try {
        std::rethrow_exception(wrapped);
    } catch (const CodecException& e) {
        EXPECT_STREQ(e.what(), "index 3");
    }
}

TEST(ArgumentError, NamesTheArgument)
{
    const ArgumentError error("contentSize", "Must not be negative");
    EXPECT_EQ(error.name(), "contentSize");
    EXPECT_EQ(error.message(), "Must not be negative");
    EXPECT_STREQ(error.what(), "contentSize: Must not be negative");
}

}  // namespace
}  // namespace codecs::test
