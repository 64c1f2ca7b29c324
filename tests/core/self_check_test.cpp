#include "core/self_check.h"

#include "base/errors.h"
#include "core/atomic_file.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using core::SelfCheckArguments;

namespace {

class SelfCheckCommand : public ::testing::Test {
protected:
    void TearDown() override { core::setSelfCheckRunner({}); }

    // Checks that answer with `report` and remember what they were asked.
    void answer(base::Json report)
    {
        core::setSelfCheckRunner([this, report](QString nonce, bool withModel) {
            asked.push_back({nonce, withModel});
            return base::Future<base::Json>::ready(report);
        });
    }

    int run(const QStringList& arguments)
    {
        const base::Future<int> done = core::runSelfCheckCommand(arguments);
        EXPECT_TRUE(loop.runUntilComplete(done));
        return done.result();
    }

    base::Json written(const QString& path) { return base::parseJson(core::readWholeFile(path)); }

    testsupport::ManualLoop loop;
    QTemporaryDir folder;
    std::vector<std::pair<QString, bool>> asked;
};

}  // namespace

TEST(SelfCheckArguments, TakesPathModelFlagAndChallenge)
{
    const struct {
        QStringList arguments;
        SelfCheckArguments expected;
    } cases[] = {
        {{"--self-check"}, {}},
        {{"--self-check", "/tmp/r.json"}, {QStringLiteral("/tmp/r.json"), false, {}}},
        // A second argument that begins with "--" is no report path.
        {{"--self-check", "--with-model", "/tmp/r.json"}, {std::nullopt, true, {}}},
        {{"--self-check", "r.json", "--nonce", "abc", "--with-model"}, {QStringLiteral("r.json"), true, "abc"}},
        // "--nonce" last gives the empty challenge; the first "--nonce" counts.
        {{"--self-check", "r.json", "--nonce"}, {QStringLiteral("r.json"), false, {}}},
        {{"--self-check", "--nonce", "one", "--nonce", "two"}, {std::nullopt, false, "one"}},
        {{"--self-check", "--nonce", "--with-model"}, {std::nullopt, true, "--with-model"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::parseSelfCheckArguments(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
}

TEST_F(SelfCheckCommand, WritesTheReportIntoAFreshFolderChainAndExitsByItsVerdict)
{
    answer({{"format", "varnoquin-self-check"}, {"problems", base::Json::array()}, {"ok", true}});
    const QString path = folder.filePath(QStringLiteral("a/b/report.json"));
    EXPECT_EQ(run({"--self-check", path, "--with-model", "--nonce", "c-1"}), 0);
    EXPECT_EQ(asked, (std::vector<std::pair<QString, bool>>{{QStringLiteral("c-1"), true}}));
    EXPECT_EQ(QString::fromUtf8(core::readWholeFile(path)),
              QStringLiteral("{\n  \"format\": \"varnoquin-self-check\",\n  \"problems\": [],\n  \"ok\": true\n}"));

    answer({{"problems", {"judge_files"}}, {"ok", false}});
    EXPECT_EQ(run({"--self-check", path}), 1);
    EXPECT_EQ(written(path)["problems"], base::Json({"judge_files"}));
    EXPECT_EQ(asked.back(), std::make_pair(QString(), false));
}

TEST_F(SelfCheckCommand, WithoutAPathWritesNothing)
{
    answer({{"ok", true}});
    EXPECT_EQ(run({"--self-check"}), 0);
    EXPECT_EQ(run({"--self-check", "--with-model"}), 0);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_FALSE(QFile::exists(QStringLiteral("--with-model")));
}

TEST_F(SelfCheckCommand, AnUnwritableReportEndsWithTwoEvenWhenAllIsWell)
{
    answer({{"ok", true}});
    QFile blocker(folder.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(run({"--self-check", blocker.fileName() + QStringLiteral("/report.json")}), 2);
}

TEST_F(SelfCheckCommand, AFailedCheckGivesTheFailureReport)
{
    const QString path = folder.filePath(QStringLiteral("report.json"));
    const base::Json expected = {{"format", "varnoquin-self-check"}, {"version", "0.4.14"}, {"edition", "candidate"},
                                 {"ok", false},  {"problems", {"exception"}},  {"error", "disk gone"}};
    core::setSelfCheckRunner([](QString, bool) {
        return base::Future<base::Json>::failed(std::make_exception_ptr(base::Error(QStringLiteral("disk gone"))));
    });
    EXPECT_EQ(run({"--self-check", path}), 1);
    EXPECT_EQ(written(path), expected);
    EXPECT_EQ(written(path).begin().key(), "format");

    // Checks that give no report, and a build without checks, fail the same way.
    answer(base::Json::array());
    EXPECT_EQ(run({"--self-check", path}), 1);
    EXPECT_EQ(written(path)["problems"], base::Json({"exception"}));
    core::setSelfCheckRunner({});
    EXPECT_EQ(run({"--self-check", path}), 1);
    EXPECT_EQ(written(path)["problems"], base::Json({"exception"}));
    EXPECT_FALSE(written(path)["error"].get<std::string>().empty());
}
