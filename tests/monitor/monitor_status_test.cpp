#include "monitor/monitor_status.h"

#include "audio_fakes.h"
#include "base/errors.h"
#include "session/serial_task_queue.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

using namespace monitor;
using namespace audiofakes;

namespace {

class MonitorStatusTest : public ::testing::Test {
protected:
    MonitorStatusHooks hooks()
    {
        MonitorStatusHooks h;
        h.runSerially = [this](std::function<base::Future<void>()> step) { queue.runSerially(std::move(step)); };
        h.append = [this](session::MonitorEventRecord record) {
            records.push_back(record);
            return base::Future<void>::ready();
        };
        h.monitoringRunning = [this] { return running; };
        h.refreshView = [this] { ++refreshes; };
        h.speechStep = [this](SpeechSegment segment) {
            steps.push_back(QStringLiteral("speech:") + segment.text);
            return base::Future<void>::ready();
        };
        h.typingStep = [this](TypingSound) {
            steps.push_back(QStringLiteral("typing"));
            return base::Future<void>::ready();
        };
        return h;
    }

    std::vector<std::string> recorded() const
    {
        std::vector<std::string> lines;
        for (const auto& r : records)
            lines.push_back(r.kind.toStdString() + " " + session::severityName(r.severity).toStdString() + " "
                            + base::compactJson(r.data));
        return lines;
    }

    std::shared_ptr<AudioMonitor> startedMonitor()
    {
        auto m = std::make_shared<AudioMonitor>(worker, recorder, loopback);
        auto started = m->startAudioMonitor();
        EXPECT_TRUE(loop.runUntilComplete(started));
        return m;
    }

    testsupport::ManualLoop loop;
    session::SerialTaskQueue queue{[](const QString&) { return base::Future<void>::ready(); }};
    std::vector<session::MonitorEventRecord> records;
    std::vector<QString> steps;
    bool running = true;
    int refreshes = 0;
    std::shared_ptr<FakeSpeechWorker> worker = std::make_shared<FakeSpeechWorker>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeLoopback> loopback = std::make_shared<FakeLoopback>();
};

TEST_F(MonitorStatusTest, PipelineStartNoticesAndMessagesBecomeEventsAndSteps)
{
    MonitorStatus status(hooks());
    auto monitor = startedMonitor();
    status.followPipelineStart(base::Future<SpeechPipelineStart>::ready(
        SpeechPipelineStart{monitor, base::Json{{"enabled", true}, {"speech", true}, {"typing", true}}}));
    loop.runUntilIdle();
    worker->sendLoaded(ModelLoaded{QStringLiteral("sense_voice"), 840});
    worker->sendMessage(SpeechSegment{1, 2, {}, QStringLiteral("hello"), QStringLiteral("en")});
    worker->sendMessage(TypingSound{3, 4, {}, 0.5});
    loopback->onError(QStringLiteral("no output"));
    loop.runUntilIdle();
    EXPECT_EQ(recorded(), (std::vector<std::string>{
                              R"(mic_status info {"enabled":true,"speech":true,"typing":true})",
                              R"(mic_status info {"loaded":"sense_voice","ms":840})",
                              R"(monitor_limited context {"part":"speaker","state":"lost","detail":"no output"})",
                          }));
    EXPECT_EQ(steps, (std::vector<QString>{QStringLiteral("speech:hello"), QStringLiteral("typing")}));
    EXPECT_EQ(refreshes, 1);

    running = false;  // the session ended
    recorder->error(QStringLiteral("unplugged"));
    loop.runUntilIdle();
    EXPECT_EQ(records.size(), 3u);
    status.detach();
    worker->sendLoaded(ModelLoaded{QStringLiteral("ced"), 5});
    loop.runUntilIdle();
    EXPECT_EQ(records.size(), 3u);
}

TEST_F(MonitorStatusTest, AStartThatRaisedIsRecordedAsStartFailed)
{
    MonitorStatus status(hooks());
    status.followPipelineStart(
        base::Future<SpeechPipelineStart>::failed(std::make_exception_ptr(base::Error(QStringLiteral("boom")))));
    loop.runUntilIdle();
    EXPECT_EQ(recorded(), (std::vector<std::string>{
                              R"(mic_status info {"enabled":false,"reason":"start_failed","error":"boom"})",
                          }));
    EXPECT_EQ(refreshes, 1);
}

}  // namespace
