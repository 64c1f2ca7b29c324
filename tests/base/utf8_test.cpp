#include "base/utf8.h"

#include "base/errors.h"

#include <gtest/gtest.h>

TEST(Utf8, AcceptsWellFormedText)
{
    const QByteArray text("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBB\xBF");
    EXPECT_EQ(base::findInvalidUtf8(text), std::nullopt);
    EXPECT_EQ(base::decodeUtf8Strict(text), QString::fromUtf8(text));
}

TEST(Utf8, NamesTheOffsetOfTheFirstIllFormedSequence)
{
    const struct {
        QByteArray bytes;
        std::size_t offset;
    } cases[] = {
        {"ab\x80", 2},               // stray continuation byte
        {"a\xC3", 1},                // cut short at the end
        {"a\xC3" "A", 1},            // continuation missing
        {"\xC0\xAF", 0},             // overlong "/"
        {"xx\xE0\x80\xAF", 2},       // overlong three-byte form
        {"\xED\xA0\x80", 0},         // encoded surrogate U+D800
        {"ok\xF4\x90\x80\x80", 2},   // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\xFF", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(base::findInvalidUtf8(c.bytes), c.offset);
        try {
            base::decodeUtf8Strict(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const base::FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid UTF-8 at byte %1").arg(c.offset));
        }
    }
}
