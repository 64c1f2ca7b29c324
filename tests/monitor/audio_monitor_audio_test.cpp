#include "monitor/audio_monitor.h"

#include "audio_fakes.h"
#include "platform/microphone.h"
#include "support/manual_loop.h"
#include "support/pulse_server.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace monitor;
using namespace audiofakes;
using namespace std::chrono_literals;
using testsupport::PulseServer;

namespace {

TEST(AudioMonitorAudio, ForwardsRealMicrophoneChunksAndReportsTheLostServer)
{
    testsupport::ManualLoop loop;
    PulseServer server;
    ASSERT_TRUE(server.isReady()) << server.log().toStdString();
    auto worker = std::make_shared<FakeSpeechWorker>();
    auto loopback = std::make_shared<FakeLoopback>();
    auto monitor = std::make_shared<AudioMonitor>(worker, platform::newMicrophoneRecorder(), loopback);
    std::vector<AudioStatusEvent> events;
    monitor->statusEvents().listen([&events](const AudioStatusEvent& e) { events.push_back(e); });
    auto started = monitor->startAudioMonitor();
    ASSERT_TRUE(loop.runUntilComplete(started, 60s));
    started.result();

    QByteArray tone;
    for (int i = 0; i < 16000 * 30; ++i) {
        const auto value = static_cast<std::int16_t>(std::lround(8000 * std::sin(i * 2 * M_PI * 300 / 16000)));
        tone.append(static_cast<char>(value & 0xff));
        tone.append(static_cast<char>((value >> 8) & 0xff));
    }
    server.play(tone);
    ASSERT_TRUE(loop.runUntil(
        [&] {
            for (const auto& chunk : worker->chunks)
                if (chunkRms(chunk.pcm) > 0.1)
                    return true;
            return false;
        },
        60s));

    server.stop();
    ASSERT_TRUE(loop.runUntil([&] { return !events.empty(); }, 60s));
    EXPECT_EQ(events.front().part, QStringLiteral("microphone"));
    EXPECT_EQ(events.front().state, QStringLiteral("lost"));

    auto stopped = monitor->stopAudioMonitor();
    ASSERT_TRUE(loop.runUntilComplete(stopped, 60s));
    EXPECT_EQ(worker->stops, 1);
}

}  // namespace
