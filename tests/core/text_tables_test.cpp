#include "core/reason_codes.h"
#include "core/text_lookup.h"
#include "core/text_tables.h"

#include "base/diagnostics.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(BuiltInTexts, HoldTheReferenceRows)
{
    const struct {
        QString language, en, zh, expected;
    } cases[] = {
        {u"zh-Hant"_s, u"A session is in progress"_s, u"本场次仍在进行"_s, u"本場次仍在進行"_s},
        {u"fr"_s, u"A session is in progress"_s, u"本场次仍在进行"_s, u"Une séance est en cours"_s},
        {u"fr"_s, u"Port 18761 is already in use."_s, u"端口 18761 已被占用。"_s,
         u"Le port 18761 est déjà utilisé."_s},
        {u"zh-Hant"_s, u"15 min"_s, u"15 分钟"_s, u"15 分鐘"_s},
        {u"zh-Hant"_s, u" · 42 s left"_s, u" · 还剩 42 秒"_s, u" · 還剩 42 秒"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.language + u' ' + c.en).toStdString());
        EXPECT_EQ(core::translateText(c.language, c.en, c.zh), c.expected);
    }
    const core::TranslationEntries french = core::readTranslationTable(u":/texts/fr.json"_s);
    EXPECT_EQ(french.value(u"Port {0} is already in use."_s), u"Le port {0} est déjà utilisé."_s);
    const core::TranslationEntries traditional = core::readTranslationTable(u":/texts/zh-Hant.json"_s);
    EXPECT_EQ(traditional.value(u" · {0} s left"_s), u" · 還剩 {0} 秒"_s);
    EXPECT_EQ(traditional.value(u"{0} min"_s), u"{0} 分鐘"_s);
}

TEST(BuiltInTexts, ComposedTextsTakeTranslatedValues)
{
    // The label is itself a text: it is translated before it is filled in.
    const core::TextPair modelRow{
        u"The local model did not start ({0}); monitoring will use rule-based checks only."_s,
        u"本机模型未能启动（{0}），监考时仅使用规则检测。"_s};
    const struct {
        QString language, expected;
    } cases[] = {
        {u"en"_s, u"The local model did not start (model files missing); monitoring will use rule-based checks only."_s},
        {u"zh"_s, u"本机模型未能启动（缺少模型文件），监考时仅使用规则检测。"_s},
        {u"zh-Hant"_s, u"本機模型未能啟動（缺少模型檔案），監考時僅使用規則檢測。"_s},
        {u"fr"_s, u"Le modèle local n’a pas démarré (fichiers du modèle manquants)\u00a0; la surveillance n’utilisera que des contrôles par règles."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        const QString label = core::reasonLabel(u"missing_files"_s, c.language);
        EXPECT_EQ(core::translateText(c.language, core::composeText(modelRow, {label})), c.expected);
    }

    // A reply body of two lines stays whole in its placeholder.
    const core::TextPair reply = core::composeText(
        {u"The model service returned HTTP {0}: {1}"_s, u"模型服务返回 {0}：{1}"_s}, {u"500"_s, u"out of\nmemory"_s});
    EXPECT_EQ(core::translateText(u"ja"_s, reply), u"モデルサービスが HTTP 500 を返しました: out of\nmemory"_s);
}

TEST(BuiltInTexts, OnlyTheSixTranslatedLanguagesHaveTables)
{
    for (const QString& language : core::translatedLanguages()) {
        SCOPED_TRACE(language.toStdString());
        const auto table = core::builtInTranslations(language);
        ASSERT_TRUE(table.has_value());
        for (const core::ReasonCode& reason : core::reasonCodes())
            EXPECT_TRUE(table->contains(reason.label.en)) << reason.label.en.toStdString();
    }
    EXPECT_FALSE(core::builtInTranslations(u"de"_s).has_value());
    EXPECT_FALSE(core::builtInTranslations(u"zh"_s).has_value());
}

TEST(TranslationTable, UnreadableTableGivesEmptyTableAndOneDiagnostic)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList lines;
    base::setDiagnosticSink([&lines](const QString& line) { lines.append(line); });

    const struct {
        const char* name;
        QByteArray content;  // empty: no file at all
    } cases[] = {
        {"missing", {}},
        {"not JSON", "{\"a\": "},
        {"a list", "[\"a\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        const QString path = dir.filePath(QString::fromUtf8(c.name) + u".json"_s);
        if (!c.content.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        EXPECT_TRUE(core::loadTranslationTable(path).isEmpty());
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(u"读翻译表失败："_s)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(path)) << lines[0].toStdString();
    }
    base::setDiagnosticSink({});
}
