#include "platform/microphone.h"

#include "support/manual_loop.h"
#include "support/pulse_server.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using testsupport::PulseServer;

namespace {

QByteArray tonePcm(int seconds, double amplitude)
{
    QByteArray pcm;
    for (int i = 0; i < seconds * 16000; ++i) {
        const auto value = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(i * 2 * M_PI * 440 / 16000)));
        pcm.append(static_cast<char>(value & 0xff));
        pcm.append(static_cast<char>((value >> 8) & 0xff));
    }
    return pcm;
}

double peakOf(const QByteArray& pcm)
{
    const auto* b = reinterpret_cast<const unsigned char*>(pcm.constData());
    double peak = 0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)) / 32768.0));
    return peak;
}

class MicrophoneAudioTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isReady()) << server.log().toStdString(); }

    testsupport::ManualLoop loop;
    PulseServer server;
};

TEST_F(MicrophoneAudioTest, RecordsWhatIsPlayedAsSixteenKilohertzPcm)
{
    auto recorder = platform::newMicrophoneRecorder();
    auto permitted = recorder->hasPermission();
    ASSERT_TRUE(loop.runUntilComplete(permitted));
    EXPECT_TRUE(permitted.result());
    QByteArray heard;
    int chunks = 0;
    platform::MicrophoneHandlers handlers;
    handlers.onData = [&](const QByteArray& chunk) {
        heard += chunk;
        ++chunks;
    };
    auto started = recorder->startStream(platform::MicrophoneFormat{}, handlers);
    ASSERT_TRUE(loop.runUntilComplete(started));
    auto stream = started.result();
    server.play(tonePcm(30, 0.5));
    ASSERT_TRUE(loop.runUntil([&] { return peakOf(heard) > 0.3; }, 60s)) << peakOf(heard);
    EXPECT_EQ(heard.size() % 2, 0);
    EXPECT_LT(peakOf(heard), 0.6);
    auto cancelled = stream->cancel();
    ASSERT_TRUE(loop.runUntilComplete(cancelled));
    loop.runUntilIdle();
    const int afterCancel = chunks;
    loop.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(chunks, afterCancel);
    recorder->dispose();
}

TEST_F(MicrophoneAudioTest, AServerThatGoesAwayEndsTheStreamWithAnError)
{
    auto recorder = platform::newMicrophoneRecorder();
    bool errored = false;
    bool ended = false;
    bool gotData = false;
    platform::MicrophoneHandlers handlers;
    handlers.onData = [&](const QByteArray&) { gotData = true; };
    handlers.onError = [&](const QString&) { errored = true; };
    handlers.onEnd = [&] { ended = true; };
    auto started = recorder->startStream(platform::MicrophoneFormat{}, handlers);
    ASSERT_TRUE(loop.runUntilComplete(started));
    auto stream = started.result();
    ASSERT_TRUE(loop.runUntil([&] { return gotData; }, 60s));
    server.stop();
    ASSERT_TRUE(loop.runUntil([&] { return errored || ended; }, 60s));

    // A restart after the server came back records again.
    PulseServer again;
    ASSERT_TRUE(again.isReady()) << again.log().toStdString();
    gotData = false;
    auto restarted = recorder->startStream(platform::MicrophoneFormat{}, handlers);
    ASSERT_TRUE(loop.runUntilComplete(restarted));
    auto second = restarted.result();
    ASSERT_TRUE(loop.runUntil([&] { return gotData; }, 60s));
    recorder->dispose();
}

TEST(MicrophoneWithoutServer, MakingARecorderFailsClearly)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    qputenv("PULSE_SERVER", ("unix:" + dir.filePath(QStringLiteral("none"))).toLocal8Bit());
    try {
        auto recorder = platform::newMicrophoneRecorder();
        ADD_FAILURE() << "a recorder without a server";
    } catch (const base::Error& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("无法连接音频服务："))) << error.message().toStdString();
    }
    qunsetenv("PULSE_SERVER");
}

}  // namespace
