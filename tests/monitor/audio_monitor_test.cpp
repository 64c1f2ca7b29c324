#include "monitor/audio_monitor.h"

#include "audio_fakes.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

using namespace monitor;
using namespace audiofakes;
using namespace std::chrono_literals;

namespace {

QByteArray zeros(int bytes = 3200)
{
    return QByteArray(bytes, '\0');
}

QByteArray tone(std::int16_t value, int samples = 1600)
{
    QByteArray bytes;
    for (int i = 0; i < samples; ++i) {
        bytes.append(static_cast<char>(value & 0xff));
        bytes.append(static_cast<char>((value >> 8) & 0xff));
    }
    return bytes;
}

AudioStatusEvent event(const char* part, const char* state, std::optional<QString> detail = std::nullopt)
{
    return AudioStatusEvent{QString::fromLatin1(part), QString::fromLatin1(state), std::move(detail)};
}

class AudioMonitorTest : public ::testing::Test {
protected:
    AudioMonitorTest()
    {
        loop.setWallTime(base::WallTime(std::chrono::milliseconds(1'700'000'000'000)));
        monitor = std::make_unique<AudioMonitor>(worker, recorder, loopback);
        listener = monitor->statusEvents().listen([this](const AudioStatusEvent& e) { events.push_back(e); });
    }

    void start()
    {
        auto started = monitor->startAudioMonitor();
        ASSERT_TRUE(loop.runUntilComplete(started));
        started.result();
    }

    // Sends one microphone chunk every 100 ms for `duration`.
    void feed(const QByteArray& chunk, std::chrono::milliseconds duration)
    {
        for (auto t = 0ms; t < duration; t += 100ms) {
            recorder->data(chunk);
            loop.advance(100ms);
        }
        loop.runUntilIdle();
    }

    std::int64_t now() const { return wallClockMs(loop.wallNow()); }

    testsupport::ManualLoop loop;
    std::shared_ptr<FakeSpeechWorker> worker = std::make_shared<FakeSpeechWorker>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeLoopback> loopback = std::make_shared<FakeLoopback>();
    std::unique_ptr<AudioMonitor> monitor;
    Broadcast<AudioStatusEvent>::ListenerId listener = 0;
    std::vector<AudioStatusEvent> events;
};

TEST(AudioMonitorHelpers, ChunkRmsAndWallClock)
{
    EXPECT_EQ(chunkRms(QByteArray()), 0.0);
    EXPECT_EQ(chunkRms(QByteArray(1, '\x7f')), 0.0);
    EXPECT_DOUBLE_EQ(chunkRms(tone(-32768, 4)), 1.0);
    EXPECT_DOUBLE_EQ(chunkRms(tone(16384, 10)), 0.5);
    EXPECT_EQ(wallClockMs(base::WallTime(std::chrono::microseconds(-1500))), -2);
    EXPECT_EQ(wallClockMs(base::WallTime(std::chrono::microseconds(1999))), 1);
}

TEST_F(AudioMonitorTest, StartsTheStreamAndForwardsEveryChunk)
{
    start();
    EXPECT_EQ(recorder->lastFormat.sampleRate, 16000);
    EXPECT_EQ(recorder->lastFormat.channels, 1);
    EXPECT_EQ(recorder->lastFormat.bitRate, 128000);
    EXPECT_EQ(loopback->subscriptions, 1);
    const QByteArray chunk = tone(1000);
    recorder->data(chunk);
    ASSERT_EQ(worker->chunks.size(), 1u);
    EXPECT_EQ(worker->chunks[0].pcm, chunk);
    EXPECT_EQ(worker->chunks[0].pcm.constData(), chunk.constData());  // shared, not copied
    EXPECT_EQ(worker->chunks[0].endMs, now());
}

TEST_F(AudioMonitorTest, StartFailsWhenTheStreamCannotStart)
{
    recorder->failStart = true;
    auto started = monitor->startAudioMonitor();
    ASSERT_TRUE(loop.runUntilComplete(started));
    EXPECT_TRUE(started.hasError());
    EXPECT_EQ(loopback->subscriptions, 0);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(AudioMonitorTest, DigitalSilenceIsReportedOnceAndEndsWithTheFirstSound)
{
    start();
    feed(zeros(), 15100ms);
    feed(zeros(), 5000ms);
    EXPECT_EQ(events, (std::vector{event("microphone", "silent")}));
    feed(tone(1), 100ms);
    feed(tone(1), 100ms);
    EXPECT_EQ(events, (std::vector{event("microphone", "silent"), event("microphone", "restored")}));
}

TEST_F(AudioMonitorTest, SilenceShorterThanFifteenSecondsIsNotReported)
{
    start();
    feed(zeros(), 14900ms);
    feed(tone(5), 100ms);
    feed(zeros(), 14900ms);
    EXPECT_TRUE(events.empty());
}

TEST_F(AudioMonitorTest, StallIsReportedAndTheMicrophoneRestartedOnEveryTick)
{
    start();
    recorder->data(tone(3));
    loop.advance(10000ms);  // first tick: 10 s without data
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector{event("microphone", "lost", QStringLiteral("stalled"))}));
    EXPECT_EQ(recorder->starts, 2);
    EXPECT_EQ(recorder->stops, 1);
    loop.advance(10000ms);
    loop.runUntilIdle();
    EXPECT_EQ(recorder->starts, 3);
    EXPECT_EQ(events.size(), 1u);
    recorder->data(tone(3));
    loop.runUntilIdle();
    EXPECT_EQ(events.back(), event("microphone", "restored"));
    loop.advance(10000ms);
    loop.runUntilIdle();
    EXPECT_EQ(events.size(), 3u);  // lost again: another 10 s without data
    EXPECT_EQ(events.back(), event("microphone", "lost", QStringLiteral("stalled")));
}

TEST_F(AudioMonitorTest, ALostWorkerIsReportedAndStartedAgainOnTheTicks)
{
    start();
    worker->restartFails = true;
    worker->die(QStringLiteral("crashed"));
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector{event("speech_worker", "lost", QStringLiteral("crashed"))}));
    EXPECT_EQ(worker->restarts, 0);
    feed(tone(3), 10000ms);  // the microphone goes on; the first tick tries the worker
    EXPECT_EQ(worker->restarts, 1);
    feed(tone(3), 10000ms);
    EXPECT_EQ(worker->restarts, 2);
    EXPECT_EQ(events.size(), 1u);
    worker->restartFails = false;
    feed(tone(3), 10000ms);
    EXPECT_EQ(worker->restarts, 3);
    EXPECT_EQ(events.back(), event("speech_worker", "restored"));
    feed(tone(3), 10000ms);
    EXPECT_EQ(worker->restarts, 3);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(AudioMonitorTest, AMissingTaggerIsReportedOnceAndTheWorkerKept)
{
    start();
    const WorkerLoss typing{QStringLiteral("typing"),
                            QStringLiteral("Failed to create audio tagging. Please check your config")};
    worker->sendLoss(typing);
    worker->sendLoss(typing);
    feed(tone(3), 10000ms);
    EXPECT_EQ(events, (std::vector{event("typing", "lost", typing.detail)}));
    EXPECT_EQ(worker->restarts, 0);
}

TEST_F(AudioMonitorTest, AWorkerThatEndedBeforeTheStartIsLostAtOnce)
{
    worker->running = false;
    start();
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector{event("speech_worker", "lost", QStringLiteral("not_running"))}));
}

TEST(AudioMonitorWithoutHost, ListensToTheMicrophoneOnly)
{
    testsupport::ManualLoop loop;
    auto worker = std::make_shared<FakeSpeechWorker>();
    auto recorder = std::make_shared<FakeRecorder>();
    AudioMonitor monitor(worker, recorder, nullptr);
    auto started = monitor.startAudioMonitor();
    ASSERT_TRUE(loop.runUntilComplete(started));
    started.result();
    recorder->data(tone(3));
    EXPECT_EQ(worker->chunks.size(), 1u);
    EXPECT_TRUE(monitor.speakerLevels().empty());
    auto stopped = monitor.stopAudioMonitor();
    ASSERT_TRUE(loop.runUntilComplete(stopped));
    EXPECT_EQ(worker->stops, 1);
}

TEST_F(AudioMonitorTest, DataWithinSixSecondsIsNoStall)
{
    start();
    loop.advance(4000ms);
    recorder->data(tone(3));
    loop.advance(6000ms);  // tick 6000 ms after the chunk
    loop.runUntilIdle();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(recorder->starts, 1);
}

TEST_F(AudioMonitorTest, AClockGapRestartsTheStallClock)
{
    start();
    loop.advance(9000ms);
    loop.setWallTime(loop.wallNow() + 20000ms);  // the computer slept
    loop.advance(1000ms);
    loop.runUntilIdle();
    EXPECT_TRUE(events.empty());
    loop.advance(5000ms);
    recorder->data(tone(3));
    loop.advance(5000ms);
    loop.runUntilIdle();
    EXPECT_TRUE(events.empty());
}

TEST_F(AudioMonitorTest, StreamErrorAndEndAreLossesUntilTheNextChunk)
{
    start();
    recorder->error(QStringLiteral("device unplugged"));
    recorder->end();
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector{event("microphone", "lost", QStringLiteral("device unplugged"))}));
    loop.advance(10000ms);
    loop.runUntilIdle();
    EXPECT_TRUE(recorder->stream);
    recorder->end();
    recorder->data(zeros());
    loop.runUntilIdle();
    EXPECT_EQ(events.back(), event("microphone", "restored"));
    events.clear();
    recorder->end();
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector{event("microphone", "lost", QStringLiteral("stream_ended"))}));
}

TEST_F(AudioMonitorTest, OneChunkCanEndBothLossAndSilence)
{
    start();
    feed(zeros(), 15100ms);
    recorder->error(QStringLiteral("gone"));
    recorder->data(tone(7));
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector{event("microphone", "silent"), event("microphone", "lost", QStringLiteral("gone")),
                                   event("microphone", "restored"), event("microphone", "restored")}));
}

TEST_F(AudioMonitorTest, SpeakerLossIsReportedOnceAndResubscribedOnTicks)
{
    start();
    loopback->onError(QStringLiteral("no output device"));
    loopback->onError(QStringLiteral("still none"));
    loop.runUntilIdle();
    EXPECT_EQ(events, (std::vector{event("speaker", "lost", QStringLiteral("no output device"))}));
    auto first = loopback->current;
    loop.advance(5000ms);
    recorder->data(tone(1));
    loop.advance(5000ms);
    loop.runUntilIdle();
    EXPECT_TRUE(first->cancelled);
    EXPECT_EQ(loopback->subscriptions, 2);
    loopback->onData(channel::Value(tone(100)));
    loopback->onData(channel::Value(tone(100)));
    loop.runUntilIdle();
    EXPECT_EQ(events.back(), event("speaker", "restored"));
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(AudioMonitorTest, SpeakerLevelsKeepOneMinute)
{
    start();
    loopback->onData(channel::Value(QStringLiteral("not audio")));
    EXPECT_TRUE(monitor->speakerLevels().empty());
    const std::int64_t first = now();
    loopback->onData(channel::Value(tone(16384)));
    loop.advance(1ms);
    loopback->onData(channel::Value(zeros()));
    ASSERT_EQ(monitor->speakerLevels().size(), 2u);
    EXPECT_DOUBLE_EQ(monitor->speakerLevels()[0].rms, 0.5);
    EXPECT_EQ(monitor->speakerLevels()[0].timeMs, first);
    loop.setWallTime(loop.wallNow() + 59999ms);  // the first entry is exactly 60000 ms old
    loopback->onData(channel::Value(zeros()));
    EXPECT_EQ(monitor->speakerLevels().size(), 3u);
    loop.setWallTime(loop.wallNow() + 1ms);
    loopback->onData(channel::Value(zeros()));
    ASSERT_EQ(monitor->speakerLevels().size(), 3u);
    EXPECT_EQ(monitor->speakerLevels()[0].timeMs, first + 1);
}

TEST_F(AudioMonitorTest, StopEndsEverythingAndLateCallbacksEmitNothing)
{
    start();
    auto stopped = monitor->stopAudioMonitor();
    ASSERT_TRUE(loop.runUntilComplete(stopped));
    EXPECT_TRUE(loopback->current->cancelled);
    EXPECT_TRUE(recorder->stream->cancelled);
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_TRUE(recorder->disposed);
    EXPECT_EQ(worker->stops, 1);
    EXPECT_EQ(loop.pendingTimers(), 0u);
    recorder->error(QStringLiteral("late"));
    recorder->data(tone(1));
    loopback->onError(QStringLiteral("late"));
    loop.advance(30000ms);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(worker->chunks.empty());
}

}  // namespace
