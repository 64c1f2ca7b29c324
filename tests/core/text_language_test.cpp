#include "core/text_language.h"
#include "core/settings.h"
#include "core/ui_text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(NormalizeLanguageTag, MapsLocalePartsToInterfaceLanguages)
{
    const struct {
        QString language, script, country, expected;
    } cases[] = {
        {u"zh"_s, {}, u"HK"_s, u"zh-Hant"_s},
        {u"zh"_s, {}, u"MO"_s, u"zh-Hant"_s},
        {u"zh"_s, u"Hans"_s, u"TW"_s, u"zh"_s},
        {u"zh"_s, u"Hant"_s, {}, u"zh-Hant"_s},
        {u"zh"_s, {}, {}, u"zh"_s},
        {u"zh"_s, {}, u"SG"_s, u"zh"_s},
        {u"ZH"_s, {}, u"tw"_s, u"zh-Hant"_s},
        {u"pt"_s, {}, u"BR"_s, u"pt"_s},
        {u"de"_s, {}, {}, u"en"_s},
        {u"zho"_s, {}, u"TW"_s, u"zh-Hant"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.language + u'/' + c.script + u'/' + c.country).toStdString());
        EXPECT_EQ(core::normalizeLanguageTag(c.language, c.script, c.country), c.expected);
    }
}

TEST(NormalizeLanguageTag, ReadsSystemLocaleTags)
{
    const struct {
        QString tag, expected;
    } cases[] = {
        {u"zh_SG"_s, u"zh"_s},        {u"ZH_tw"_s, u"zh-Hant"_s},     {u"zh-Hant"_s, u"zh-Hant"_s},
        {u"zh-hant-SG"_s, u"zh-Hant"_s}, {u"zh-Hans-HK"_s, u"zh"_s}, {u"zh_HK.UTF-8"_s, u"zh-Hant"_s},
        {u"pt_BR"_s, u"pt"_s},        {u"pt_PT"_s, u"pt"_s},          {u"fr_CA.UTF-8@euro"_s, u"fr"_s},
        {u"ja-JP"_s, u"ja"_s},        {u"ko_KR"_s, u"ko"_s},          {u"es-419"_s, u"es"_s},
        {u"de"_s, u"en"_s},           {u"C"_s, u"en"_s},              {u"POSIX"_s, u"en"_s},
        {u""_s, u"en"_s},             {u"zh-Hant-TW"_s, u"zh-Hant"_s}, {u"en-GB"_s, u"en"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag.toStdString());
        EXPECT_EQ(core::normalizeLanguageTag(QStringView(c.tag)), c.expected);
    }
}

TEST(NormalizeLanguageTag, ReadsQLocales)
{
    EXPECT_EQ(core::normalizeLanguageTag(QLocale(u"zh_HK"_s)), u"zh-Hant"_s);
    EXPECT_EQ(core::normalizeLanguageTag(QLocale(u"zh_SG"_s)), u"zh"_s);
    EXPECT_EQ(core::normalizeLanguageTag(QLocale::c()), u"en"_s);
    EXPECT_EQ(core::normalizeLanguageTag(QLocale(QLocale::German, QLocale::Germany)), u"en"_s);
    for (const QString& code : core::interfaceLanguages()) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_EQ(core::normalizeLanguageTag(core::interfaceLocale(code)), code);
        EXPECT_EQ(core::uiLanguageOf(core::interfaceLocale(code)), code);
    }
}

TEST(UiText, FollowsTheContextOrTheLanguageProvider)
{
    // Without a provider the chosen language counts; none is chosen here,
    // whatever a test before this one chose.
    const std::optional<QString> chosenBefore = core::selectedLanguage().value();
    core::selectedLanguage().setValue(std::nullopt);
    const core::TextPair pair{u"A session is in progress"_s, u"本场次仍在进行"_s};
    EXPECT_EQ(core::uiText(core::interfaceLocale(u"fr"), pair), u"Une séance est en cours"_s);
    EXPECT_EQ(core::uiText(QLocale(u"zh_TW"_s), pair.en, pair.zh), u"本場次仍在進行"_s);

    QString chosen = u"zh-Hant"_s;
    core::setUiLanguageProvider([&chosen] { return chosen; });
    EXPECT_EQ(core::uiText(pair), u"本場次仍在進行"_s);
    chosen = u"zh"_s;
    EXPECT_EQ(core::uiText(pair.en, pair.zh), pair.zh);
    chosen = u"ZH_hk"_s;
    EXPECT_EQ(core::uiLanguage(), u"zh-Hant"_s);
    chosen.clear();
    EXPECT_EQ(core::uiLanguage(), core::systemUiLanguage());
    core::setUiLanguageProvider({});
    EXPECT_EQ(core::uiLanguage(), core::systemUiLanguage());
    core::selectedLanguage().setValue(chosenBefore);
}
