// The device check's microphone test over an audio monitor whose worker,
// recorder and loopback the test drives: what the worker hears reaches the
// screen, and the end of the test or of the screen stops the monitor.
#include "ui/device_check_microphone.h"

#include "base/errors.h"
#include "monitor/audio_fakes.h"
#include "monitor/audio_monitor.h"
#include "ui/application_root.h"
#include "ui/device_check_screen.h"
#include "ui/page_stack.h"
#include "ui_fixture.h"

#include <QPushButton>

#include <chrono>

using namespace std::chrono_literals;
using namespace audiofakes;

namespace {

class MicrophoneCheckTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ui::deviceCheckServices().startMicCheck = ui::microphoneCheckSource([this] {
            if (failReason) {
                return base::Future<monitor::SpeechPipelineStart>::ready(
                    monitor::SpeechPipelineStart{nullptr, base::Json{{"enabled", false}, {"reason", failReason}}});
            }
            auto audio = std::make_shared<monitor::AudioMonitor>(worker, recorder, loopback);
            auto started = audio->startAudioMonitor();
            EXPECT_TRUE(loop.runUntilComplete(started));
            return base::Future<monitor::SpeechPipelineStart>::ready(
                monitor::SpeechPipelineStart{audio, base::Json{{"enabled", true}}});
        });
        root = new ui::ApplicationRoot(std::nullopt);
        root->resize(1000, 800);
        root->show();
        loop.runUntilIdle();
        screen = new ui::DeviceCheckScreen;
        root->pages().push(screen);
        loop.runUntilIdle();
    }
    void TearDown() override
    {
        UiTest::TearDown();
        ui::resetDeviceCheckServices();
    }

    QString micDetail() const { return screen->rowDetailText(ui::DeviceCheckRow::Microphone); }
    ui::CheckState micState() const { return screen->row(ui::DeviceCheckRow::Microphone).state; }

    const char* failReason = nullptr;
    std::shared_ptr<FakeSpeechWorker> worker = std::make_shared<FakeSpeechWorker>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeLoopback> loopback = std::make_shared<FakeLoopback>();
    ui::ApplicationRoot* root = nullptr;
    ui::DeviceCheckScreen* screen = nullptr;
};

TEST_F(MicrophoneCheckTest, HearsTheWorkerForTwentySecondsThenStopsTheMonitor)
{
    screen->micButton()->click();
    ASSERT_TRUE(loop.runUntil([&] { return screen->isMicTestRunning(); }));
    worker->sendMessage(monitor::SpeechSegment{0, 1, {}, QStringLiteral("  one two  "), {}});
    worker->sendMessage(monitor::SpeechSegment{0, 1, {}, QStringLiteral("   "), {}});
    worker->sendMessage(monitor::TypingSound{0, 1, {}, 0.4});
    loop.runUntilIdle();
    EXPECT_EQ(screen->transcripts(), QStringList{QStringLiteral("one two")});
    EXPECT_EQ(screen->keyboardSounds(), 1);
    loop.advance(19s);
    EXPECT_EQ(micState(), ui::CheckState::Running);
    EXPECT_EQ(worker->stops, 0);
    loop.advance(1s);
    loop.runUntilIdle();
    EXPECT_EQ(micState(), ui::CheckState::Ok);
    EXPECT_EQ(micDetail(), QStringLiteral("Speech is detected and transcribed."));
    EXPECT_EQ(worker->stops, 1);
    EXPECT_TRUE(recorder->disposed);
    EXPECT_TRUE(screen->micButton()->isEnabled());
}

TEST_F(MicrophoneCheckTest, APipelineThatDidNotStartNamesItsReason)
{
    failReason = "no_permission";
    screen->micButton()->click();
    ASSERT_TRUE(loop.runUntil([&] { return micState() == ui::CheckState::Fail; }));
    EXPECT_EQ(micDetail(), QStringLiteral("The microphone could not be used (no microphone permission). "
                                          "Check the microphone in your desktop’s sound settings."));
    EXPECT_TRUE(screen->micButton()->isEnabled());
}

TEST_F(MicrophoneCheckTest, LeavingTheScreenStopsTheMonitor)
{
    const std::size_t timersBefore = loop.pendingTimers();  // the root's own
    screen->micButton()->click();
    ASSERT_TRUE(loop.runUntil([&] { return screen->isMicTestRunning(); }));
    root->pages().pop();
    loop.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loop.runUntilIdle();
    EXPECT_EQ(worker->stops, 1);
    EXPECT_TRUE(recorder->disposed);
    EXPECT_EQ(loop.pendingTimers(), timersBefore);
    // The listener went with the test: a late message reaches no screen.
    worker->sendMessage(monitor::TypingSound{0, 1, {}, 0.4});
    loop.advance(30s);
    EXPECT_EQ(worker->stops, 1);
}

}  // namespace
