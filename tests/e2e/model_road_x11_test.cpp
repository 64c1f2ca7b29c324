// The local model in a candidate's session, in the built program on a private
// desktop: a program folder of its own holds the stand-in model server as
// data/runtime/llama-server with model files that script its answers.
#include "e2e/examiner.h"
#include "e2e/private_desktop.h"
#include "e2e/tested_program.h"
#include "e2e/ui_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using base::Json;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("write-token-model");
const QString kConsent = QStringLiteral("I have read this notice and consent to monitoring for this session.");

// The built program beside data/ whose runtime has the stand-in as the model
// server and whose models are the stand-in's script; everything else links to
// the build.
QString assembleProgram(const QString& root, const QString& recordFile)
{
    const QDir built(QStringLiteral(VQ_DIST_DIR));
    QDir folder(root);
    folder.mkpath(QStringLiteral("data/runtime"));
    folder.mkpath(QStringLiteral("data/models"));
    const QString program = folder.filePath(QStringLiteral("varnoquin"));
    QFile::copy(built.filePath(QStringLiteral("varnoquin")), program);
    for (const QString& name : QDir(built.filePath(QStringLiteral("data"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (name != QLatin1String("runtime") && name != QLatin1String("models"))
            QFile::link(built.filePath(QStringLiteral("data/") + name), folder.filePath(QStringLiteral("data/") + name));
    }
    QFile::link(built.filePath(QStringLiteral("data/runtime/speech")), folder.filePath(QStringLiteral("data/runtime/speech")));
    QFile::link(QStringLiteral(VQ_TOOLS_DIR "/model-server-stub"), folder.filePath(QStringLiteral("data/runtime/llama-server")));

    // Every answer comes 8 s after its question: a homework-help page.
    const QJsonObject answer{
        {QStringLiteral("delayMs"), 8000},
        {QStringLiteral("content"), QStringLiteral(R"({"screen":"A worksheet with worked solutions.","option":"D"})")}};
    QFile model(folder.filePath(QStringLiteral("data/models/Qwen3.5-0.8B-Q4_K_M.gguf")));
    model.open(QIODevice::WriteOnly);
    model.write(QJsonDocument(QJsonObject{{QStringLiteral("record"), recordFile},
                                          {QStringLiteral("answers"), QJsonArray{answer}}})
                    .toJson());
    QFile projector(folder.filePath(QStringLiteral("data/models/mmproj-Q8_0.gguf")));
    projector.open(QIODevice::WriteOnly);
    return program;
}

// Width and height from a baseline or progressive JPEG's frame header.
std::pair<int, int> jpegSize(const QByteArray& jpeg)
{
    qsizetype at = 2;
    while (at + 9 < jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const int length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            const int height = (static_cast<unsigned char>(jpeg[at + 5]) << 8) | static_cast<unsigned char>(jpeg[at + 6]);
            const int width = (static_cast<unsigned char>(jpeg[at + 7]) << 8) | static_cast<unsigned char>(jpeg[at + 8]);
            return {width, height};
        }
        at += 2 + length;
    }
    return {0, 0};
}

std::vector<Json> recordsOfKind(const Json& events, const char* kind)
{
    std::vector<Json> found;
    for (const Json& record : events) {
        if (record.value("kind", std::string()) == kind)
            found.push_back(record);
    }
    return found;
}

class ModelRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(desktop.error(), QString());
        ASSERT_EQ(relay.error(), QString());
        ASSERT_EQ(examiner.error(), QString());
    }

    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "widgets:\n%s\n", qPrintable(ui.dump()));
        program.stopAll();
    }

    // A window of a program that no catalogue entry names (a copy of the X11
    // test client), titled like nothing the catalogue knows.
    void openWindow(const QString& title)
    {
        QDir().mkpath(desktop.path(QStringLiteral("bin")));
        const QString copy = desktop.path(QStringLiteral("bin/worksheets"));
        QFile::copy(QStringLiteral(VQ_TOOLS_DIR "/x11-test-client"), copy);
        const QString logName = QStringLiteral("client-%1").arg(++clients);
        desktop.start(copy, {QStringLiteral("--title"), title}, logName);
        const QString log = desktop.path(QStringLiteral("logs/") + logName + QStringLiteral(".log"));
        EXPECT_TRUE(e2e::waitFor(
            [&] {
                QFile file(log);
                return file.open(QIODevice::ReadOnly) && file.readAll().contains("ready");
            },
            10s));
    }

    // The stand-in's record: its launches and the questions it was asked.
    std::vector<QJsonObject> stubRecords() const
    {
        std::vector<QJsonObject> lines;
        QFile file(recordFile);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    lines.push_back(QJsonDocument::fromJson(line).object());
        }
        return lines;
    }

    e2e::PrivateDesktop desktop;
    QString recordFile = desktop.path(QStringLiteral("model-record.jsonl"));
    e2e::ProgramUnderTest program{desktop, assembleProgram(desktop.path(QStringLiteral("program")), recordFile)};
    e2e::TestRelay relay{desktop.path(QStringLiteral("relay"))};
    e2e::Examiner examiner{desktop.path(QStringLiteral("examiner"))};
    e2e::UiDriver ui{desktop};
    int clients = 0;
};

}  // namespace

TEST_F(ModelRoad, DoubtfulScreensGoToThePrewarmedModelOneAfterAnother)
{
    const QString sessionId = QStringLiteral("model-road");
    e2e::LinkOptions options;
    options.minutes = 1;
    options.relayUrl = relay.url();
    options.relayToken = kToken;
    program.start({examiner.link(sessionId, options)});

    // The join screen pre-warms the model while the candidate reads the notice.
    ASSERT_TRUE(ui.wait(QStringLiteral("Begin"), QStringLiteral("push button"), 30s)) << ui.lastError().toStdString();
    ASSERT_TRUE(e2e::waitFor([&] { return !stubRecords().empty(); }, 20s));
    ASSERT_TRUE(ui.setText(QStringLiteral("Full name"), QStringLiteral("Ada Lovelace"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.setText(QStringLiteral("Student number"), QStringLiteral("s-1815"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(kConsent, QStringLiteral("check box"))) << ui.lastError().toStdString();
    ASSERT_TRUE(e2e::waitFor(
        [&] { return ui.states(QStringLiteral("Begin"), QStringLiteral("push button")).contains(QStringLiteral("enabled")); },
        10s));
    ASSERT_TRUE(ui.press(QStringLiteral("Begin"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("Finish exam"), QStringLiteral("push button"), 20s)) << ui.lastError().toStdString();
    ASSERT_EQ(program.runFolders().size(), 1);
    const QString runFolder = program.runFolders().front();
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::findRecord(program.events(runFolder), QStringLiteral("ai_status")); }, 20s));

    // Three doubtful screens, each seen by its own tick, while the first
    // question is still waiting for its answer.
    const QStringList titles = {QStringLiteral("Stoichiometry worksheet - solved"), QStringLiteral("Molar mass table"),
                                QStringLiteral("Balancing equations tutor")};
    for (const QString& title : titles) {
        openWindow(title);
        e2e::waitFor([] { return false; }, 1500ms);
    }

    ASSERT_TRUE(ui.wait(QStringLiteral("Session ended"), QStringLiteral("-"), 90s)) << ui.lastError().toStdString();
    ASSERT_EQ(program.packages().size(), 1u);
    const Json report = examiner.verifyPackage(program.packages().front(), sessionId, desktop.path(QStringLiteral("opened")));
    ASSERT_TRUE(report.is_object()) << examiner.error().toStdString();
    EXPECT_EQ(report["problems"], Json::array()) << report["problems"].dump();
    const Json& events = report["events"];

    const std::vector<Json> status = recordsOfKind(events, "ai_status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["enabled"], true);
    EXPECT_EQ(status[0]["model"], "Qwen3.5-0.8B-Q4_K_M.gguf");

    std::vector<std::int64_t> doubtful;
    for (const Json& focus : recordsOfKind(events, "focus_change")) {
        if (focus.value("outsideAllowed", false) && focus.value("process", std::string()) != "varnoquin")
            doubtful.push_back(focus["seq"].get<std::int64_t>());
    }
    ASSERT_EQ(doubtful.size(), 3u) << events.dump();
    const std::vector<Json> verdicts = recordsOfKind(events, "ai_judgment");
    ASSERT_EQ(verdicts.size(), 2u) << events.dump();
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(verdicts[i]["for"], doubtful[i]);
        EXPECT_EQ(verdicts[i]["severity"], "flag");
        EXPECT_EQ(verdicts[i]["category"], "homework_help");
        EXPECT_EQ(verdicts[i]["reason"], "A worksheet with worked solutions.");
        EXPECT_EQ(verdicts[i]["title"], titles[static_cast<qsizetype>(i)].toStdString());
    }
    const std::vector<Json> skipped = recordsOfKind(events, "ai_skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0]["for"], doubtful[2]);
    EXPECT_EQ(skipped[0]["reason"], "busy");
    const Json summary = recordsOfKind(events, "summary").at(0);
    EXPECT_EQ(summary["aiEnabled"], true);
    EXPECT_EQ(summary["aiJudgments"], 2);

    // One server, the pre-warmed one; two questions, each with the screen 1024 wide.
    int launches = 0;
    std::vector<QJsonObject> questions;
    for (const QJsonObject& line : stubRecords()) {
        launches += line.contains(QStringLiteral("args")) ? 1 : 0;
        if (line.contains(QStringLiteral("request")))
            questions.push_back(line[QStringLiteral("request")].toObject());
    }
    EXPECT_EQ(launches, 1);
    ASSERT_EQ(questions.size(), 2u);
    for (const QJsonObject& question : questions) {
        const QString url = question[QStringLiteral("messages")].toArray()[1].toObject()[QStringLiteral("content")]
                                .toArray()[1]
                                .toObject()[QStringLiteral("image_url")]
                                .toObject()[QStringLiteral("url")]
                                .toString();
        ASSERT_TRUE(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
        EXPECT_EQ(jpegSize(QByteArray::fromBase64(url.mid(23).toLatin1())), std::make_pair(1024, 640));
    }

    // The verdicts reached the examiner as live items too.
    const Json relayed = examiner.relayReport(relay.recordFolder(), sessionId, kToken, program.packages().value(0));
    ASSERT_TRUE(relayed.is_object()) << examiner.error().toStdString();
    int liveVerdicts = 0;
    for (const Json& item : relayed["items"])
        liveVerdicts += item["item"]["event"].value("kind", std::string()) == "ai_judgment" ? 1 : 0;
    EXPECT_EQ(liveVerdicts, 2) << relayed["items"].dump();
}
