#include "ui/self_check.h"

#include "base/sha256.h"
#include "evidence/build_signer.h"
#include "evidence/signer_settings.h"
#include "host/attest_share.h"
#include "support/free_port.h"
#include "support/manual_loop.h"
#include "support/model_stub.h"
#include "support/scripted_guard.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray attestShare()
{
    return QByteArray(reinterpret_cast<const char*>(host::settings::kAttestShare.data()),
                      static_cast<qsizetype>(host::settings::kAttestShare.size()));
}

// The build's signer as the application makes it from the host's share.
evidence::BuildSigner buildSigner(testsupport::ManualLoop& loop)
{
    testsupport::ScriptedGuard guard;
    guard.answer(QStringLiteral("attestShare"), attestShare());
    const base::Future<std::optional<evidence::BuildSigner>> signer = evidence::loadBuildSigner(guard);
    EXPECT_TRUE(loop.runUntilComplete(signer));
    return *signer.result();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

std::vector<std::string> keysOf(const base::Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// The stub's command-line argument after `flag`.
QString argumentAfter(const modeltest::ModelFolder& folder, const QString& flag)
{
    const std::vector<QJsonObject> records = folder.records();
    if (records.empty())
        return {};
    const QStringList args = records.front()[QStringLiteral("args")].toVariant().toStringList();
    const qsizetype at = args.indexOf(flag);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

}  // namespace

TEST(SelfCheck, ModelThreadsFollowTheLogicalProcessors)
{
    const std::pair<int, int> cases[] = {{1, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 4}, {64, 4}};
    for (const auto& [processors, threads] : cases)
        EXPECT_EQ(ui::selfCheckModelThreads(processors), threads) << processors;
}

TEST(SelfCheck, AnInstalledProgramPassesAndItsAttestationAnswersTheChallenge)
{
    testsupport::ManualLoop loop;
    modeltest::ModelFolder folder(QJsonObject{{QStringLiteral("loadMs"), 200}});
    const QString executable = folder.folder.filePath(QStringLiteral("varnoquin"));
    writeFile(executable, "program");
    writeFile(folder.folder.filePath(QStringLiteral("data/libvarnoquin-app.so")), "application");
    auto guard = std::make_shared<testsupport::ScriptedGuard>();
    guard->answer(QStringLiteral("attestShare"), attestShare());

    ui::SelfCheckEnvironment environment;
    environment.executable = executable;
    environment.guard = guard;
    environment.speechModelsPresent = [] { return true; };
    environment.logicalProcessors = 8;
    environment.modelPort = testsupport::freeLoopbackPort();
    const base::Future<base::Json> checked = ui::runSelfCheck(QStringLiteral("challenge-1"), true, environment);
    ASSERT_TRUE(modeltest::drive(loop, checked));
    const base::Json report = checked.result();

    EXPECT_EQ(keysOf(report), (std::vector<std::string>{"format", "version", "edition", "release", "nonce", "program",
                                                        "files", "attest", "model", "problems", "ok"}));
    EXPECT_EQ(report["format"], "varnoquin-self-check");
    EXPECT_EQ(report["version"], "0.4.14");
    EXPECT_EQ(report["edition"], "candidate");
    // Only a build with signing values of its own calls itself a release.
    EXPECT_EQ(report["release"], !evidence::settings::kDevelopmentSigningValues);
    EXPECT_EQ(report["nonce"], "challenge-1");
    EXPECT_EQ(report["program"]["exe"], base::sha256Hex(QByteArray("program")).toStdString());
    EXPECT_TRUE(report["program"]["binaries"].is_string());
    EXPECT_EQ(report["files"], (base::Json{{"judge", true}, {"speech", true}}));
    EXPECT_EQ(report["problems"], base::Json::array()) << report.dump();
    EXPECT_EQ(report["ok"], true);

    // The signature covers the challenge and the fingerprint together.
    const evidence::BuildSigner signer = buildSigner(loop);
    EXPECT_EQ(report["attest"]["keyId"], signer.keyId().toStdString());
    EXPECT_EQ(report["attest"]["signature"],
              evidence::signText(signer, ui::selfCheckSigningText(QStringLiteral("challenge-1"), report["program"]))
                  .toStdString());
    EXPECT_NE(ui::selfCheckSigningText(QStringLiteral("challenge-2"), report["program"]),
              ui::selfCheckSigningText(QStringLiteral("challenge-1"), report["program"]));

    EXPECT_EQ(keysOf(report["model"]), (std::vector<std::string>{"started", "ms"}));
    EXPECT_EQ(report["model"]["started"], true);
    EXPECT_GE(report["model"]["ms"].get<std::int64_t>(), 0);
    EXPECT_EQ(argumentAfter(folder, QStringLiteral("-t")), QStringLiteral("4"));
    // The server was stopped again.
    const QString port = argumentAfter(folder, QStringLiteral("--port"));
    ASSERT_FALSE(port.isEmpty());
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port.toUShort());
    EXPECT_FALSE(probe.waitForConnected(2000));
}

TEST(SelfCheck, AnEmptyFolderNamesEveryMissingPiece)
{
    testsupport::ManualLoop loop;
    QTemporaryDir folder;
    ui::SelfCheckEnvironment environment;
    environment.executable = folder.filePath(QStringLiteral("varnoquin"));
    environment.modelPort = testsupport::freeLoopbackPort();
    // No guard, no speech check: both count as missing.
    const base::Future<base::Json> checked = ui::runSelfCheck(QString(), true, environment);
    ASSERT_TRUE(modeltest::drive(loop, checked));
    const base::Json report = checked.result();
    EXPECT_EQ(report["nonce"], "");
    EXPECT_TRUE(report["program"]["exe"].is_null());
    EXPECT_EQ(report["files"], (base::Json{{"judge", false}, {"speech", false}}));
    EXPECT_TRUE(report["attest"].is_null());
    EXPECT_EQ(report["model"], (base::Json{{"started", false}, {"error", "missing_files"}}));
    EXPECT_EQ(report["problems"],
              (base::Json{"program_files", "judge_files", "speech_files", "attest_key", "model_start"}));
    EXPECT_EQ(report["ok"], false);

    // Without "--with-model" there is no model entry; a failing model start is its own problem.
    modeltest::ModelFolder broken(QJsonObject{{QStringLiteral("exitAfterMs"), 50}, {QStringLiteral("loadMs"), 600000}});
    environment.executable = broken.folder.filePath(QStringLiteral("varnoquin"));
    const base::Future<base::Json> plain = ui::runSelfCheck(QStringLiteral("x"), false, environment);
    ASSERT_TRUE(modeltest::drive(loop, plain));
    EXPECT_FALSE(plain.result().contains("model"));
    EXPECT_EQ(plain.result()["files"]["judge"], true);
    const base::Future<base::Json> failing = ui::runSelfCheck(QStringLiteral("x"), true, environment);
    ASSERT_TRUE(modeltest::drive(loop, failing));
    EXPECT_EQ(failing.result()["model"]["started"], false);
    EXPECT_FALSE(failing.result()["model"]["error"].get<std::string>().empty());
    EXPECT_EQ(failing.result()["problems"].back(), "model_start");
}
