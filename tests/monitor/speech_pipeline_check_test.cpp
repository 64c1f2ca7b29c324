#include "monitor/speech_pipeline_check.h"

#include "audio_fakes.h"
#include "core/ui_text.h"
#include "monitor/audio_monitor.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

using namespace monitor;
using namespace audiofakes;
using namespace std::chrono_literals;

namespace {

class MicrophoneTestTest : public ::testing::Test {
protected:
    MicrophoneTestTest() { core::setUiLanguageProvider([] { return QStringLiteral("en"); }); }
    ~MicrophoneTestTest() override { core::setUiLanguageProvider({}); }

    MicrophoneTest::StartPipeline starter()
    {
        return [this] {
            if (failReason) {
                return base::Future<SpeechPipelineStart>::ready(
                    SpeechPipelineStart{nullptr, base::Json{{"enabled", false}, {"reason", failReason}}});
            }
            auto monitor = std::make_shared<AudioMonitor>(worker, recorder, loopback);
            auto started = monitor->startAudioMonitor();
            EXPECT_TRUE(loop.runUntilComplete(started));
            return base::Future<SpeechPipelineStart>::ready(
                SpeechPipelineStart{monitor, base::Json{{"enabled", true}}});
        };
    }

    testsupport::ManualLoop loop;
    const char* failReason = nullptr;
    bool shown = true;
    int redraws = 0;
    std::shared_ptr<FakeSpeechWorker> worker = std::make_shared<FakeSpeechWorker>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeLoopback> loopback = std::make_shared<FakeLoopback>();
};

TEST_F(MicrophoneTestTest, CollectsTranscriptsForTwentySecondsThenSaysOk)
{
    MicrophoneTest test(starter(), [this] { return shown; }, [this] { ++redraws; });
    auto started = test.startMicrophoneTest();
    ASSERT_TRUE(loop.runUntilComplete(started));
    EXPECT_EQ(test.status(), MicrophoneRowStatus::Running);
    EXPECT_FALSE(test.canStart());
    EXPECT_EQ(test.secondsLeft(), 20);
    worker->sendMessage(SpeechSegment{0, 1, {}, QStringLiteral("  one two  "), {}});
    worker->sendMessage(SpeechSegment{0, 1, {}, QStringLiteral("   "), {}});
    worker->sendMessage(TypingSound{0, 1, {}, 0.4});
    loop.runUntilIdle();
    EXPECT_EQ(test.texts(), QStringList{QStringLiteral("one two")});
    EXPECT_EQ(test.typingCount(), 1);
    loop.advance(19s);
    EXPECT_EQ(test.status(), MicrophoneRowStatus::Running);
    EXPECT_EQ(test.secondsLeft(), 1);
    loop.advance(1s);
    loop.runUntilIdle();
    EXPECT_EQ(test.status(), MicrophoneRowStatus::Ok);
    EXPECT_EQ(test.message(), QStringLiteral("Speech is detected and transcribed."));
    EXPECT_TRUE(test.canStart());
    EXPECT_EQ(worker->stops, 1);
    EXPECT_TRUE(recorder->disposed);
    EXPECT_GT(redraws, 3);
}

TEST_F(MicrophoneTestTest, OnlyTypingHeardIsAWarning)
{
    MicrophoneTest test(starter(), [this] { return shown; }, [] {});
    auto started = test.startMicrophoneTest();
    ASSERT_TRUE(loop.runUntilComplete(started));
    worker->sendMessage(TypingSound{0, 1, {}, 0.4});
    loop.runUntilIdle();
    loop.advance(20s);
    EXPECT_EQ(test.status(), MicrophoneRowStatus::Warn);
    EXPECT_EQ(test.message(),
              QStringLiteral("No speech was detected. Check the microphone and try again, speaking a little louder."));
    EXPECT_EQ(test.typingCount(), 1);
}

TEST_F(MicrophoneTestTest, AFailedStartNamesTheReason)
{
    failReason = "no_permission";
    MicrophoneTest test(starter(), [this] { return shown; }, [] {});
    auto started = test.startMicrophoneTest();
    ASSERT_TRUE(loop.runUntilComplete(started));
    EXPECT_EQ(test.status(), MicrophoneRowStatus::Fail);
    EXPECT_EQ(test.message(), QStringLiteral("The microphone could not be used (no microphone permission). "
                                             "Check the microphone in your desktop’s sound settings."));
    EXPECT_TRUE(test.canStart());
}

TEST_F(MicrophoneTestTest, LeavingTheScreenStopsTheTest)
{
    MicrophoneTest test(starter(), [this] { return shown; }, [] {});
    auto started = test.startMicrophoneTest();
    ASSERT_TRUE(loop.runUntilComplete(started));
    shown = false;
    test.stopMicrophoneTest();
    loop.runUntilIdle();
    EXPECT_EQ(worker->stops, 1);
    EXPECT_EQ(loop.pendingTimers(), 0u);
    worker->sendMessage(TypingSound{0, 1, {}, 0.4});
    loop.advance(30s);
    EXPECT_EQ(test.typingCount(), 0);
}

}  // namespace
