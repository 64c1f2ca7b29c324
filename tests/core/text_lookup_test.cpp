#include "core/text_lookup.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using core::TextLookup;
using core::TextPair;
using core::TranslationEntries;

namespace {

// A source with a French and a Traditional Chinese table that counts how often
// each language was asked for.
struct FixtureSource {
    std::shared_ptr<QStringList> asked = std::make_shared<QStringList>();
    TranslationEntries fr;
    TranslationEntries zhHant;

    core::TranslationSource source() const
    {
        return [asked = asked, fr = fr, zhHant = zhHant](const QString& language)
                   -> std::optional<TranslationEntries> {
            asked->append(language);
            if (language == u"fr")
                return fr;
            if (language == u"zh-Hant")
                return zhHant;
            return std::nullopt;
        };
    }
};

TranslationEntries frenchTemplates()
{
    return {
        {u"Known"_s, u"Connu"_s},
        {u"{0} of {1} done"_s, u"{1}\u00a0: {0} faits"_s},
        {u"Name: {0}"_s, u"Nom\u00a0: {0}"_s},
        {u"{0}{1} items"_s, u"[{0}|{1}] éléments"_s},
        {u"Error: {0}"_s, u"Erreur\u00a0: {0}"_s},
        {u"{0} min"_s, u"{0}\u00a0min"_s},
        {u"{{0}}"_s, u"{{0}} fr"_s},
        {u"{ {0}"_s, u"{ [{0}]"_s},
        {u"{0} is a very long suffix"_s, u"{0} est un suffixe très long"_s},
        {u"{0} files"_s, u"{0} fichiers"_s},
        {u"{0} new files"_s, u"{0} nouveaux fichiers"_s},
        {u"{0}ab"_s, u"B:{0}"_s},
        {u"ab{0}"_s, u"A:{0}"_s},
        {u"{0}"_s, u"tout"_s},
    };
}

}  // namespace

TEST(TextLookup, TranslatesTemplatesAndExactKeys)
{
    FixtureSource fixture;
    fixture.fr = frenchTemplates();
    TextLookup lookup(fixture.source());

    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"exact key", u"Known"_s, u"Connu"_s},
        {"reordered placeholders", u"3 of 5 done"_s, u"5\u00a0: 3 faits"_s},
        {"empty capture drops its placeholder", u"Name: "_s, u"Nom\u00a0: "_s},
        {"adjacent placeholders: the first captures nothing", u"12 items"_s, u"[|12] éléments"_s},
        {"multi-line capture", u"Error: disk\nfull"_s, u"Erreur\u00a0: disk\nfull"_s},
        {"trailing line feed does not match", u"15 min\n"_s, u"15 min\n"_s},
        {"escaped braces are the exact key {0}", u"{0}"_s, u"{0} fr"_s},
        {"lone brace is literal", u"{ x"_s, u"{ [x]"_s},
        {"suffix longer than the text", u"short"_s, u"short"_s},
        {"longer literal wins", u"3 new files"_s, u"3 nouveaux fichiers"_s},
        {"shorter literal still matches alone", u"3 files"_s, u"3 fichiers"_s},
        {"equal literal length: key order decides", u"abab"_s, u"A:ab"_s},
        {"a bare placeholder claims nothing", u"anything"_s, u"anything"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookup.translate(u"fr"_s, c.text, u"中文"_s), c.expected);
    }
}

TEST(TextLookup, FallsBackByLanguage)
{
    FixtureSource fixture;
    fixture.fr = {{u"Known"_s, u"Connu"_s}};
    fixture.zhHant = {{u"Known"_s, u"已知"_s}};
    TextLookup lookup(fixture.source());
    const TextPair unknown{u"Unknown text"_s, u"未知文本"_s};
    const TextPair known{u"Known"_s, u"已知的"_s};

    EXPECT_EQ(lookup.translate(u"fr"_s, unknown), unknown.en);
    EXPECT_EQ(lookup.translate(u"zh-Hant"_s, unknown), unknown.zh);
    EXPECT_EQ(lookup.translate(u"zh-Hant"_s, known), u"已知"_s);
    EXPECT_EQ(lookup.translate(u"de"_s, known), known.en);
    EXPECT_EQ(lookup.translate(u"de"_s, known), known.en);
    // Each language's source is asked once; "en" and "zh" never touch a table.
    EXPECT_EQ(lookup.translate(u"en"_s, known), known.en);
    EXPECT_EQ(lookup.translate(u"zh"_s, known), known.zh);
    EXPECT_EQ(*fixture.asked, (QStringList{u"fr"_s, u"zh-Hant"_s, u"de"_s}));
}

TEST(TextLookup, EmptiesTheCacheWhenItGrowsPastItsLimit)
{
    FixtureSource fixture;
    fixture.fr = {{u"Known"_s, u"Connu"_s}, {u"{0} min"_s, u"{0}\u00a0min"_s}};
    TextLookup lookup(fixture.source());
    const QString fr = u"fr"_s;

    // A missing text, an exact one and a template match are all cached.
    lookup.translate(fr, u"missing"_s, u"缺"_s);
    lookup.translate(fr, u"Known"_s, u"已知"_s);
    lookup.translate(fr, u"5 min"_s, u"5 分钟"_s);
    EXPECT_EQ(lookup.cacheSize(fr), 3);
    for (int i = 3; i < 4001; ++i)
        lookup.translate(fr, QString::number(i), {});
    ASSERT_EQ(lookup.cacheSize(fr), 4001);

    // Served from the cache: a recomputed result would be stored and reset it.
    EXPECT_EQ(lookup.translate(fr, u"missing"_s, u"缺"_s), u"missing"_s);
    EXPECT_EQ(lookup.translate(fr, u"Known"_s, u"已知"_s), u"Connu"_s);
    EXPECT_EQ(lookup.cacheSize(fr), 4001);

    // The 4,002nd distinct text empties the cache before it is stored.
    EXPECT_EQ(lookup.translate(fr, u"7 min"_s, {}), u"7\u00a0min"_s);
    EXPECT_EQ(lookup.cacheSize(fr), 1);
}

TEST(TextLookup, ComposedTextsReachTheTranslatedTemplate)
{
    FixtureSource fixture;
    fixture.zhHant = {{u"{0} of {1} done"_s, u"{1} 項中已完成 {0} 項"_s}};
    TextLookup lookup(fixture.source());
    const TextPair composed =
        core::composeText(TextPair{u"{0} of {1} done"_s, u"{1} 项中已完成 {0} 项"_s}, {u"2"_s, u"1.5"_s});

    EXPECT_EQ(composed, (TextPair{u"2 of 1.5 done"_s, u"1.5 项中已完成 2 项"_s}));
    EXPECT_EQ(lookup.translate(u"zh-Hant"_s, composed), u"1.5 項中已完成 2 項"_s);
    EXPECT_EQ(lookup.translate(u"zh"_s, composed), composed.zh);
}
