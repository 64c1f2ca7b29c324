#include "evidence/evidence_recorder.h"

#include "base/diagnostics.h"
#include "base/json.h"
#include "evidence/session_log_writer.h"
#include "evidence_fixtures.h"
#include "support/manual_loop.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using base::Json;
using namespace evidence;
using namespace evidence_test;

namespace {

session::EvidenceFileEntry file(const char* path) { return {QString::fromLatin1(path), QString(64, 'a'), 10}; }

class EvidenceRecorderTest : public ::testing::Test {
protected:
    EvidenceRecorderTest()
        : writer(QStringLiteral("/runs/") + kRunName, std::make_unique<ScriptedLineSink>(sink),
                 QString::fromLatin1(kSessionId), QString(64, '0'), QString(64, '1'))
        , recorder(writer)
    {
        loop.setWallTime(wallTime(kStartedAt));
    }

    void enableRelay()
    {
        recorder.setItemSink([this](const QString& kind, Json data) {
            EXPECT_EQ(kind, "item");
            items.push_back(std::move(data));
        });
    }

    std::int64_t append(const char* kind, session::Severity severity, Json data = Json::object(),
                        std::vector<session::EvidenceFileEntry> files = {})
    {
        base::Future<std::int64_t> seq = recorder.appendSessionLogRecord(
            session::newMonitorEvent(QString::fromLatin1(kind), severity, std::move(data)), std::move(files));
        EXPECT_TRUE(loop.runUntilComplete(seq));
        return seq.result();
    }

    testsupport::ManualLoop loop;
    std::shared_ptr<ScriptedLineSink::State> sink = std::make_shared<ScriptedLineSink::State>();
    SessionLogWriter writer;
    EvidenceRecorder recorder;
    std::vector<Json> items;
};

}  // namespace

TEST_F(EvidenceRecorderTest, FlaggedItemCarriesOwnCapturedAndFullSnapshotFiles)
{
    enableRelay();
    recorder.rememberReducedSnapshot("files/snapshots/s1-reduced.json", "files/snapshots/s1.json");
    const std::int64_t capture =
        append("capture", session::Severity::Info, Json::object(),
               {file("files/shots/a-at.jpg"), file("files/snapshots/s1-reduced.json")});
    EXPECT_TRUE(items.empty());
    const std::int64_t flag = append("messaging", session::Severity::Flag, Json{{"captureWith", capture}, {"app", "chat"}},
                                     {file("files/ocr/a.txt"), file("files/shots/a-at.jpg")});
    ASSERT_EQ(items.size(), 1u);
    const Json& item = items[0];
    EXPECT_EQ(item["files"], Json::array({"files/ocr/a.txt", "files/shots/a-at.jpg", "files/snapshots/s1-reduced.json",
                                          "files/snapshots/s1.json"}));
    EXPECT_EQ(base::compactJson(item["event"]),
              "{\"kind\":\"messaging\",\"severity\":\"flag\",\"t\":\"2026-05-04T09:03:07.250Z\",\"captureWith\":0,"
              "\"app\":\"chat\",\"seq\":1}");

    // Without captureWith, `for` names the record.
    append("judgement", session::Severity::Flag, Json{{"for", capture}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]["files"].size(), 3u);
    EXPECT_EQ(recorder.recordCount(), 3);
    EXPECT_EQ(recorder.flaggedSeqs(), (std::vector<std::int64_t>{flag, 2}));
}

TEST_F(EvidenceRecorderTest, RecentFilesKeepTheNewestTwoHundred)
{
    enableRelay();
    for (int i = 0; i < 201; ++i)
        append("capture", session::Severity::Info, Json::object(), {file(("files/shots/" + std::to_string(i) + "-at.jpg").c_str())});
    append("flag", session::Severity::Flag, Json{{"captureWith", 0}});
    append("flag", session::Severity::Flag, Json{{"captureWith", 1}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0]["files"].empty());
    EXPECT_EQ(items[1]["files"], Json::array({"files/shots/1-at.jpg"}));
}

TEST_F(EvidenceRecorderTest, WithoutRelayNothingIsForwarded)
{
    append("capture", session::Severity::Flag, Json::object(), {file("files/shots/a-at.jpg")});
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(recorder.flaggedSeqs(), std::vector<std::int64_t>{0});
    // A sink set later has nothing remembered from before.
    enableRelay();
    append("flag", session::Severity::Flag, Json{{"captureWith", 0}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0]["files"].empty());
}

TEST_F(EvidenceRecorderTest, MonitorErrorIsKeptLoggedAndRecorded)
{
    QStringList diagnostics;
    base::setDiagnosticSink([&](const QString& line) { diagnostics << line; });
    recorder.recordMonitorError(QStringLiteral("probe failed"));
    loop.runUntilIdle();
    EXPECT_EQ(recorder.lastError(), "probe failed");
    ASSERT_EQ(sink->lines.size(), 1u);
    const Json record = base::parseJson(sink->lines[0]);
    EXPECT_EQ(record["kind"], "error");
    EXPECT_EQ(record["severity"], "info");
    EXPECT_EQ(record["error"], "probe failed");

    base::Future<void> closing = writer.closeSessionLog();
    recorder.recordMonitorError(std::make_exception_ptr(base::Error(QStringLiteral("late"))));
    loop.runUntilIdle();
    base::setDiagnosticSink({});
    EXPECT_EQ(diagnostics, (QStringList{"监控出错：probe failed", "监控出错：late"}));
    EXPECT_EQ(recorder.lastError(), "late");
    EXPECT_EQ(sink->lines.size(), 1u);
    EXPECT_EQ(recorder.recordCount(), 1);
    ASSERT_TRUE(loop.runUntilComplete(closing));
}
