// The device check screen: its rows, and its microphone test both over a
// pipeline the test stands in for and over an audio monitor whose worker,
// recorder and loopback the test drives (what the worker hears reaches the
// screen; the end of the test or of the screen stops the monitor).
#include "ui/device_check_screen.h"

#include "base/errors.h"
#include "monitor/audio_fakes.h"
#include "monitor/audio_monitor.h"
#include "ui/application_root.h"
#include "ui/brand.h"
#include "ui/device_check_microphone.h"
#include "ui/home_screen.h"
#include "ui/page_stack.h"
#include "ui_fixture.h"

#include <QPushButton>

#include <chrono>

using namespace std::chrono_literals;
using namespace audiofakes;

namespace {

class DeviceCheckTest : public RootTest {
protected:
    void SetUp() override
    {
        ui::resetDeviceCheckServices();
        RootTest::SetUp();
    }
    void TearDown() override
    {
        RootTest::TearDown();
        ui::resetDeviceCheckServices();
    }
};

class FakeMic : public ui::MicCheckMonitor {
public:
    void subscribe(std::function<void(const ui::MicCheckEvent&)> onEvent) override { listener = std::move(onEvent); }
    void stop() override { ++stops; }
    void hear(ui::MicCheckEvent::Kind kind, const QString& text = {}) { listener(ui::MicCheckEvent{kind, text}); }

    std::function<void(const ui::MicCheckEvent&)> listener;
    int stops = 0;
};

TEST_F(DeviceCheckTest, DeviceCheckRowsRunInOrderAndOneFailureDoesNotStopTheOthers)
{
    std::vector<ui::DeviceCheckRow> asked;
    std::vector<base::Completer<ui::CheckRow>> answers(3);
    ui::deviceCheckServices().assessRow = [&](ui::DeviceCheckRow row) {
        asked.push_back(row);
        return answers[asked.size() - 1].future();
    };
    auto* screen = push(new ui::DeviceCheckScreen);
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::ThisComputer).state, ui::CheckState::Waiting);

    screen->startButton()->click();
    loop.runUntilIdle();
    EXPECT_TRUE(screen->isChecking());
    EXPECT_EQ(screen->startButton()->text(), QStringLiteral("Checking…"));
    EXPECT_FALSE(screen->startButton()->isEnabled());
    EXPECT_TRUE(screen->micButton()->isEnabled());  // the two checks may run side by side
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::ThisComputer).state, ui::CheckState::Running);
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::Screen).state, ui::CheckState::Waiting);

    answers[0].complete(ui::CheckRow{ui::CheckState::Warn, QStringLiteral("Free memory is low")});
    loop.runUntil([&] { return asked.size() == 2; });
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::ThisComputer).state, ui::CheckState::Warn);
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::Screen).state, ui::CheckState::Running);
    answers[1].fail(std::make_exception_ptr(base::StateError(QStringLiteral("capture not available"))));
    loop.runUntil([&] { return asked.size() == 3; });
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::Screen).state, ui::CheckState::Fail);
    EXPECT_TRUE(screen->rowDetailText(ui::DeviceCheckRow::Screen).contains(QStringLiteral("capture not available")));
    answers[2].complete(ui::CheckRow{ui::CheckState::Ok, QStringLiteral("Ready in 2.1 s")});
    loop.runUntil([&] { return !screen->isChecking(); });
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::LocalModel).state, ui::CheckState::Ok);
    EXPECT_EQ(screen->startButton()->text(), QStringLiteral("Start check"));
    EXPECT_TRUE(screen->startButton()->isEnabled());
    EXPECT_EQ(asked, (std::vector<ui::DeviceCheckRow>{ui::DeviceCheckRow::ThisComputer, ui::DeviceCheckRow::Screen,
                                                       ui::DeviceCheckRow::LocalModel}));
}

TEST_F(DeviceCheckTest, MicrophoneTestLastsTwentyTicksAndConcludesFromSpeech)
{
    auto mic = std::make_shared<FakeMic>();
    ui::deviceCheckServices().startMicCheck = [&] { return base::Future<ui::MicCheckStart>::ready({mic, {}}); };
    auto* screen = push(new ui::DeviceCheckScreen);

    // Keyboard sounds and blank speech only: a warning, the count kept.
    screen->micButton()->click();
    loop.runUntil([&] { return screen->isMicTestRunning(); });
    EXPECT_FALSE(screen->micButton()->isEnabled());
    EXPECT_TRUE(screen->startButton()->isEnabled());
    EXPECT_EQ(screen->keyboardText(), QStringLiteral("Keyboard sound detected: 0 time(s) · 20 s left"));
    mic->hear(ui::MicCheckEvent::Kind::Transcript, QStringLiteral("   "));
    mic->hear(ui::MicCheckEvent::Kind::KeyboardSound);
    mic->hear(ui::MicCheckEvent::Kind::KeyboardSound);
    mic->hear(ui::MicCheckEvent::Kind::Other);
    EXPECT_TRUE(screen->transcripts().isEmpty());
    loop.advance(19s);
    EXPECT_TRUE(screen->isMicTestRunning());
    EXPECT_EQ(screen->keyboardText(), QStringLiteral("Keyboard sound detected: 2 time(s) · 1 s left"));
    loop.advance(1s);
    EXPECT_FALSE(screen->isMicTestRunning());
    EXPECT_EQ(mic->stops, 1);
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::Microphone).state, ui::CheckState::Warn);
    EXPECT_EQ(screen->rowDetailText(ui::DeviceCheckRow::Microphone),
              QStringLiteral("No speech was detected. Check the microphone and try again, speaking a little louder."));
    EXPECT_EQ(screen->keyboardText(), QStringLiteral("Keyboard sound detected: 2 time(s)"));
    EXPECT_TRUE(screen->micButton()->isEnabled());

    // A second test starts afresh; speech makes it pass.
    screen->micButton()->click();
    loop.runUntil([&] { return screen->isMicTestRunning(); });
    EXPECT_EQ(screen->keyboardSounds(), 0);
    mic->hear(ui::MicCheckEvent::Kind::Transcript, QStringLiteral("  The quick brown fox. "));
    EXPECT_EQ(screen->transcriptText(), QStringLiteral("“The quick brown fox.”"));
    loop.advance(20s);
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::Microphone).state, ui::CheckState::Ok);
    EXPECT_EQ(screen->rowDetailText(ui::DeviceCheckRow::Microphone), QStringLiteral("Speech is detected and transcribed."));
    EXPECT_EQ(mic->stops, 2);
}

TEST_F(DeviceCheckTest, MicrophoneThatCannotStartFailsAtOnceAndLeavingStopsRecording)
{
    ui::deviceCheckServices().startMicCheck = [] {
        return base::Future<ui::MicCheckStart>::ready({nullptr, QStringLiteral("no_permission")});
    };
    auto* screen = push(new ui::DeviceCheckScreen);
    screen->micButton()->click();
    loop.runUntil([&] { return screen->row(ui::DeviceCheckRow::Microphone).state == ui::CheckState::Fail; });
    EXPECT_TRUE(screen->rowDetailText(ui::DeviceCheckRow::Microphone).startsWith(QStringLiteral("The microphone could not be used (")));
    EXPECT_TRUE(screen->micButton()->isEnabled());

    auto mic = std::make_shared<FakeMic>();
    ui::deviceCheckServices().startMicCheck = [&] { return base::Future<ui::MicCheckStart>::ready({mic, {}}); };
    screen->micButton()->click();
    loop.runUntil([&] { return screen->isMicTestRunning(); });
    root->pages().pop();
    flushDeletions();
    EXPECT_EQ(mic->stops, 1);
    loop.advance(30s);
    EXPECT_EQ(mic->stops, 1);
}

TEST_F(DeviceCheckTest, HomeScreenOpensTheDeviceCheck)
{
    ui::HomeScreen* home = nullptr;
    (void)home;
    ASSERT_EQ(root->pages().count(), 1);
    auto* card = root->pages().top()->findChild<ui::ActionCard*>(QStringLiteral("deviceCheckCard"));
    ASSERT_NE(card, nullptr);
    card->click();
    EXPECT_NE(qobject_cast<ui::DeviceCheckScreen*>(root->pages().top()), nullptr);
}

// The microphone test over the real source, on an audio monitor of fakes.
class MicrophoneCheckTest : public DeviceCheckTest {
protected:
    void SetUp() override
    {
        DeviceCheckTest::SetUp();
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
        screen = push(new ui::DeviceCheckScreen);
    }

    QString micDetail() const { return screen->rowDetailText(ui::DeviceCheckRow::Microphone); }
    ui::CheckState micState() const { return screen->row(ui::DeviceCheckRow::Microphone).state; }

    const char* failReason = nullptr;
    std::shared_ptr<FakeSpeechWorker> worker = std::make_shared<FakeSpeechWorker>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeLoopback> loopback = std::make_shared<FakeLoopback>();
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
    flushDeletions();
    EXPECT_EQ(worker->stops, 1);
    EXPECT_TRUE(recorder->disposed);
    EXPECT_EQ(loop.pendingTimers(), timersBefore);
    // The listener went with the test: a late message reaches no screen.
    worker->sendMessage(monitor::TypingSound{0, 1, {}, 0.4});
    loop.advance(30s);
    EXPECT_EQ(worker->stops, 1);
}

}  // namespace
