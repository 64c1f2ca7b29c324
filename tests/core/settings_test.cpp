#include "core/settings.h"

#include "base/diagnostics.h"
#include "core/atomic_file.h"
#include "scoped_env.h"
#include "shared_data_root.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        base::setDiagnosticSink([this](const QString& line) { diagnostics.append(line); });
        QDir(sharedDataRoot()).removeRecursively();
        core::selectedLanguage().setValue(std::nullopt);
        settingsFile = core::appSettingsFile().result();
    }
    void TearDown() override { base::setDiagnosticSink({}); }

    void writeSettings(const QByteArray& content) { core::writeBytesAtomic(settingsFile, content); }
    QString storedSettings() const { return core::readTextFile(settingsFile); }

    void run(base::Future<void> operation) { ASSERT_TRUE(loop.runUntilComplete(operation)); }

    ScopedEnv root{"VARNOQUIN_DATA_DIR", (QByteArray(" ") + sharedDataRoot().toUtf8() + " ")};
    testsupport::ManualLoop loop;
    QStringList diagnostics;
    QString settingsFile;
};

}  // namespace

TEST_F(Settings, FileLivesInTheDataRoot)
{
    EXPECT_EQ(settingsFile, sharedDataRoot() + QStringLiteral("/app-settings.json"));
}

TEST_F(Settings, LoadAppliesOnlyAKnownLanguage)
{
    const struct {
        const char* content;  // nullptr: no file
        std::optional<QString> language;
        bool complains;
    } cases[] = {
        {nullptr, std::nullopt, false},
        {"{\"theme\": 1, \"language\": \"zh-Hant\"}", QStringLiteral("zh-Hant"), false},
        {"{\"language\": \"en-US\"}", std::nullopt, false},
        {"{\"language\": 7}", std::nullopt, false},
        {"[\"fr\"]", std::nullopt, false},
        {"language: fr", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "<no file>");
        core::selectedLanguage().setValue(std::nullopt);
        diagnostics.clear();
        QFile::remove(settingsFile);
        if (c.content)
            writeSettings(c.content);
        run(core::loadAppSettings());
        EXPECT_EQ(core::selectedLanguage().value(), c.language);
        ASSERT_EQ(diagnostics.size(), c.complains ? 1 : 0);
        if (c.complains) {
            EXPECT_TRUE(diagnostics.front().startsWith(QStringLiteral("读设置失败：")));
        }
        if (c.content) {
            EXPECT_EQ(storedSettings(), QString::fromUtf8(c.content));
        }
    }
}

TEST_F(Settings, SaveKeepsOtherKeysInTheirOrder)
{
    writeSettings("{\"zeta\": 1, \"language\": \"en\", \"alpha\": {\"x\": [1.5]}}");
    run(core::saveAppSettings(QStringLiteral("ja")));
    EXPECT_EQ(storedSettings(), QStringLiteral("{\n  \"zeta\": 1,\n  \"language\": \"ja\",\n"
                                               "  \"alpha\": {\n    \"x\": [\n      1.5\n    ]\n  }\n}"));

    // An unknown code follows the system language: the key goes away.
    run(core::saveAppSettings(QStringLiteral("en-US")));
    EXPECT_EQ(core::selectedLanguage().value(), std::nullopt);
    EXPECT_EQ(storedSettings(),
              QStringLiteral("{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"x\": [\n      1.5\n    ]\n  }\n}"));
    EXPECT_TRUE(diagnostics.isEmpty());
}

TEST_F(Settings, SaveCreatesTheRootAndReplacesAList)
{
    run(core::saveAppSettings(QStringLiteral("fr")));
    EXPECT_EQ(storedSettings(), QStringLiteral("{\n  \"language\": \"fr\"\n}"));

    writeSettings("[\"ko\"]");
    run(core::loadAppSettings());
    run(core::saveAppSettings(QStringLiteral("pt")));
    EXPECT_EQ(storedSettings(), QStringLiteral("{\n  \"language\": \"pt\"\n}"));
    EXPECT_TRUE(diagnostics.isEmpty());
}

TEST_F(Settings, SaveOverTextThatIsNotJsonFailsButTheChoiceStays)
{
    writeSettings("not json at all");
    for (const char* language : {"ko", "es"}) {
        run(core::saveAppSettings(QString::fromLatin1(language)));
        EXPECT_EQ(core::selectedLanguage().value(), QString::fromLatin1(language));
    }
    EXPECT_EQ(storedSettings(), QStringLiteral("not json at all"));
    ASSERT_EQ(diagnostics.size(), 2);
    for (const QString& line : diagnostics)
        EXPECT_TRUE(line.startsWith(QStringLiteral("存设置失败："))) << line.toStdString();
}

TEST_F(Settings, ListenersHearTheChoiceBeforeItIsWritten)
{
    std::vector<std::pair<std::optional<QString>, bool>> heard;
    const auto id = core::selectedLanguage().addListener([&] {
        heard.emplace_back(core::selectedLanguage().value(), QFile::exists(settingsFile));
    });
    auto first = core::saveAppSettings(QStringLiteral("fr"));
    auto second = core::saveAppSettings(QStringLiteral("es"));
    auto third = core::saveAppSettings(QStringLiteral("es"));  // unchanged: no notification
    EXPECT_EQ(heard.size(), 2u);
    run(third);
    EXPECT_TRUE(first.isReady());
    EXPECT_TRUE(second.isReady());
    core::selectedLanguage().removeListener(id);

    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], std::make_pair(std::optional<QString>(QStringLiteral("fr")), false));
    EXPECT_EQ(heard[1], std::make_pair(std::optional<QString>(QStringLiteral("es")), false));
    // Saves started together finish in order: the last choice is on disk.
    EXPECT_EQ(storedSettings(), QStringLiteral("{\n  \"language\": \"es\"\n}"));
}
