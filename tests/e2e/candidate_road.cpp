#include "e2e/candidate_road.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>

using base::Json;
using namespace std::chrono_literals;

namespace e2e {

const QString CandidateRoad::kName = QStringLiteral("Ada Lovelace");
const QString CandidateRoad::kStudentId = QStringLiteral("s-1815");
const QString CandidateRoad::kToken = QStringLiteral("write-token-e2e");
const QString CandidateRoad::kConsent =
    QStringLiteral("I have read this notice and consent to monitoring for this session.");

void CandidateRoad::SetUp()
{
    ASSERT_EQ(desktop.error(), QString());
    ASSERT_EQ(relay.error(), QString());
    ASSERT_EQ(examiner.error(), QString());
    ASSERT_FALSE(examiner.publicKey().isEmpty());
}

void CandidateRoad::TearDown()
{
    if (HasFailure()) {
        const QString shot = QDir::tempPath() + QStringLiteral("/vq-e2e-failure-%1.png")
                                                    .arg(::testing::UnitTest::GetInstance()->current_test_info()->name());
        desktop.grabScreen(shot);
        std::fprintf(stderr, "screen at failure: %s\nwidgets:\n%s\n", qPrintable(shot), qPrintable(ui.dump()));
        for (const QString& log : QDir(desktop.path(QStringLiteral("logs"))).entryList(QDir::Files)) {
            QFile file(desktop.path(QStringLiteral("logs/") + log));
            if (file.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "--- %s\n%s\n", qPrintable(log), file.readAll().right(4000).constData());
        }
    }
    program.stopAll();
}

QString CandidateRoad::link(const QString& sessionId, std::optional<int> minutes, std::optional<QString> relayUrl)
{
    LinkOptions options;
    options.minutes = minutes;
    options.relayUrl = relayUrl.value_or(relay.url());
    options.relayToken = kToken;
    options.accessCode = QStringLiteral("CODE-4711");
    return examiner.link(sessionId, options);
}

void CandidateRoad::begin(const QString& examLink)
{
    main = &program.start({examLink});
    ASSERT_TRUE(ui.wait(QStringLiteral("Begin"), QStringLiteral("push button"), 30s)) << ui.lastError().toStdString();
    // The name is typed on the keyboard; the number goes in through the tree.
    ASSERT_TRUE(ui.focus(QStringLiteral("Full name"), QStringLiteral("text"))) << ui.lastError().toStdString();
    desktop.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kName});
    ASSERT_TRUE(ui.setText(QStringLiteral("Student number"), kStudentId)) << ui.lastError().toStdString();
    ASSERT_TRUE(waitFor([&] { return ui.text(QStringLiteral("Full name"), QStringLiteral("text")) == kName; }, 10s));
    EXPECT_FALSE(ui.states(QStringLiteral("Begin"), QStringLiteral("push button")).contains(QStringLiteral("enabled")));
    ASSERT_TRUE(ui.press(kConsent, QStringLiteral("check box"))) << ui.lastError().toStdString();
    ASSERT_TRUE(waitFor(
        [&] { return ui.states(QStringLiteral("Begin"), QStringLiteral("push button")).contains(QStringLiteral("enabled")); },
        10s));
    ASSERT_TRUE(ui.press(QStringLiteral("Begin"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("Finish exam"), QStringLiteral("push button"), 20s)) << ui.lastError().toStdString();
    ASSERT_EQ(program.runFolders().size(), 1);
    runFolder = program.runFolders().front();
}

OwnedProcess& CandidateRoad::startClient(const QString& programName, const QStringList& arguments)
{
    QDir().mkpath(desktop.path(QStringLiteral("bin")));
    const QString copy = desktop.path(QStringLiteral("bin/") + programName);
    QFile::copy(QStringLiteral(VQ_TOOLS_DIR "/x11-test-client"), copy);
    OwnedProcess& client = desktop.start(copy, arguments, programName);
    const QString log = desktop.path(QStringLiteral("logs/") + programName + QStringLiteral(".log"));
    EXPECT_TRUE(waitFor([&] { return readText(log).contains(QStringLiteral("ready")); }, 10s)) << programName.toStdString();
    return client;
}

QString CandidateRoad::readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::optional<std::pair<int, int>> CandidateRoad::counters()
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(\\d+) events logged · (\\d+) screenshots")).match(ui.dump());
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1).toInt(), match.captured(2).toInt());
}

bool CandidateRoad::waitForRecord(const char* kind, std::chrono::seconds limit)
{
    return waitFor([&] { return findRecord(program.events(runFolder), QString::fromLatin1(kind)) != nullptr; }, limit);
}

Json CandidateRoad::openPackage(const QString& sessionId, bool interrupted)
{
    const QStringList packages = program.packages();
    EXPECT_EQ(packages.size(), 1);
    if (packages.isEmpty())
        return Json(nullptr);
    const Json report =
        examiner.verifyPackage(packages.front(), sessionId, desktop.path(QStringLiteral("opened")), interrupted);
    EXPECT_TRUE(report.is_object()) << examiner.error().toStdString();
    if (report.is_object())
        EXPECT_EQ(report["problems"], Json::array()) << report["problems"].dump();
    return report;
}

void CandidateRoad::expectRunEnded(const QString& sessionId, const Json& report, bool interrupted)
{
    const Json registry = program.runRegistry();
    ASSERT_TRUE(registry.contains(sessionId.toStdString())) << registry.dump();
    const Json& runs = registry[sessionId.toStdString()];
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["run"], report["runName"]);
    EXPECT_EQ(runs[0]["interrupted"], interrupted);
    EXPECT_TRUE(runs[0].contains("endedAt"));
    EXPECT_TRUE(runs[0].contains("seal"));
}

}  // namespace e2e
