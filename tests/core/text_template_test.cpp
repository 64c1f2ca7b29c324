#include "core/text_template.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using core::TextPiece;

TEST(TextPieces, SplitsLiteralsPlaceholdersAndEscapes)
{
    const struct {
        QString text;
        std::vector<TextPiece> pieces;
    } cases[] = {
        {u""_s, {}},
        {u"plain"_s, {{false, u"plain"_s, 0}}},
        {u"{{0}}"_s, {{false, u"{0}"_s, 0}}},
        {u"a { b } c"_s, {{false, u"a { b } c"_s, 0}}},
        {u"{x}{"_s, {{false, u"{x}{"_s, 0}}},
        {u"Port {12}."_s, {{false, u"Port "_s, 0}, {true, {}, 12}, {false, u"."_s, 0}}},
        {u"{1}{0}"_s, {{true, {}, 1}, {true, {}, 0}}},
        {u"{99999999999}"_s, {{false, u"{99999999999}"_s, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(core::splitTextPieces(c.text), c.pieces);
    }
}

TEST(TextPieces, RenderingDropsMissingAndEmptyValues)
{
    EXPECT_EQ(core::renderTextTemplate(u"{1} → {0} {2}!{{"_s, {u"a"_s, u"b"_s}), u"b → a !{"_s);
    EXPECT_EQ(core::renderTextTemplate(u"[{0}]"_s, {QString()}), u"[]"_s);
}

TEST(TextTemplate, HugePlaceholderNumbersNeedNoHugeSlotList)
{
    const QString key = u"x{2000000000}y"_s;
    const auto tmpl = core::TextTemplate::fromPieces(key, core::splitTextPieces(key), u"<{2000000000}>"_s);
    EXPECT_EQ(tmpl.apply(u"xAy"_s), u"<A>"_s);
}
