// The loopback channel on a private PulseAudio server: a tone played into the default sink
// arrives as 16 kHz mono PCM, also after the default sink changed.
#include "host/loopback_channel.h"

#include "channel/messenger.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

using namespace std::chrono_literals;
using channel::Value;
using testsupport::ManualLoop;

namespace {

// pulseaudio with one null sink "speakers" (48 kHz stereo float) as the default, on a socket
// in a folder of its own; PULSE_SERVER points there while it lives.
class PulseServer {
public:
    PulseServer()
    {
        m_socket = m_folder.filePath(QStringLiteral("native"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_folder.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_folder.filePath(QStringLiteral("pulse")));
        environment.remove(QStringLiteral("DISPLAY"));
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("pulseaudio"),
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
                        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket, "-L",
                        "module-null-sink sink_name=speakers format=float32le rate=48000 channels=2"});
        if (!m_server.waitForStarted(10000))
            return;
        m_previous = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_socket));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && m_server.state() == QProcess::Running) {
            if (pactl({"set-default-sink", "speakers"}) == 0) {
                m_ready = true;
                return;
            }
            m_server.waitForFinished(100);
        }
    }

    ~PulseServer()
    {
        qputenv("PULSE_SERVER", m_previous);
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    bool isReady() const { return m_ready; }
    QString log() { return QString::fromLocal8Bit(m_server.readAll()); }

    int pactl(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        if (!process.waitForFinished(20000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Plays `seconds` of a sine tone at half of full scale into `sink`.
    std::unique_ptr<QProcess> playTone(const QString& sink, double frequency, double seconds)
    {
        const int rate = 48000;
        QByteArray pcm;
        for (int i = 0; i < int(seconds * rate); ++i) {
            const auto value = static_cast<std::int16_t>(
                std::lround(16384 * std::sin(2 * std::numbers::pi * frequency * i / rate)));
            for (int channel = 0; channel < 2; ++channel) {
                pcm.append(static_cast<char>(value & 0xFF));
                pcm.append(static_cast<char>((value >> 8) & 0xFF));
            }
        }
        const QString file = m_folder.filePath(QStringLiteral("tone-%1.raw").arg(frequency));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return nullptr;
        out.write(pcm);
        out.close();
        auto player = std::make_unique<QProcess>();
        player->start(QStringLiteral("pacat"), {"--playback", "--device=" + sink, "--format=s16le", "--rate=48000",
                                                "--channels=2", "--raw", file});
        return player;
    }

private:
    QTemporaryDir m_folder;
    QString m_socket;
    QProcess m_server;
    QByteArray m_previous;
    bool m_ready = false;
};

std::vector<double> samplesOf(const std::vector<QByteArray>& chunks)
{
    std::vector<double> samples;
    for (const QByteArray& chunk : chunks)
        for (qsizetype i = 0; i + 1 < chunk.size(); i += 2)
            samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(chunk[i]) |
                                                        (static_cast<std::uint8_t>(chunk[i + 1]) << 8)) /
                              32767.0);
    return samples;
}

// The loudest 0.5 s stretch: its level (RMS) and its frequency from zero crossings.
struct Tone {
    double level = 0;
    double frequency = 0;
};

Tone loudestTone(const std::vector<double>& samples)
{
    constexpr std::size_t kWindow = 8000;
    Tone best;
    for (std::size_t start = 0; start + kWindow <= samples.size(); start += 800) {
        double sum = 0;
        std::size_t crossings = 0;
        for (std::size_t i = start; i < start + kWindow; ++i) {
            sum += samples[i] * samples[i];
            if (i > start && (samples[i - 1] < 0) != (samples[i] < 0))
                ++crossings;
        }
        const double level = std::sqrt(sum / kWindow);
        if (level > best.level)
            best = {level, crossings / 2.0 / (kWindow / 16000.0)};
    }
    return best;
}

class LoopbackAudio : public testing::Test {
protected:
    void listen()
    {
        subscription = appLoopback.listen(
            {}, [this](const Value& event) { chunks.push_back(event.toBytes()); },
            [this](const channel::PlatformCallError& error) { errors.push_back(error.code() + ": " + error.message()); });
    }

    // Plays a tone into `sink` while listening, until 0.4 s after it ended.
    void captureTone(PulseServer& pulse, const QString& sink, double frequency)
    {
        chunks.clear();
        // The capture runs (silence arrives) before the tone starts.
        ASSERT_TRUE(loop.runUntil([&] { return chunks.size() >= 3; }));
        std::unique_ptr<QProcess> player = pulse.playTone(sink, frequency, 1.0);
        ASSERT_TRUE(player);
        ASSERT_TRUE(loop.runUntil([&] { return player->state() == QProcess::NotRunning; }, 20s));
        EXPECT_EQ(player->exitCode(), 0) << player->readAllStandardError().toStdString();
        const std::size_t after = chunks.size() + 4;
        ASSERT_TRUE(loop.runUntil([&] { return chunks.size() >= after; }));
    }

    ManualLoop loop;
    channel::HostMessenger hostMessenger;
    std::unique_ptr<channel::BinaryMessenger> appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    channel::EventChannel appLoopback{*appMessenger, QStringLiteral("varnoquin/loopback")};
    channel::EventSubscription subscription;
    std::vector<QByteArray> chunks;
    std::vector<QString> errors;
};

}  // namespace

TEST_F(LoopbackAudio, WhatTheSpeakersPlayArrivesAt16kHzAndFollowsTheDefaultSink)
{
    PulseServer pulse;
    ASSERT_TRUE(pulse.isReady()) << pulse.log().toStdString();
    host::LoopbackChannel channel(hostMessenger);
    listen();

    captureTone(pulse, QStringLiteral("speakers"), 1000);
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i)
        EXPECT_EQ(chunks[i].size(), 3200) << i;
    Tone tone = loudestTone(samplesOf(chunks));
    EXPECT_NEAR(tone.frequency, 1000, 30);
    EXPECT_NEAR(tone.level, 0.5 / std::sqrt(2.0), 0.05);

    // Another default: the capture starts over on it, without losing the listener.
    ASSERT_EQ(pulse.pactl({"load-module", "module-null-sink", "sink_name=headphones", "rate=44100"}) >= 0, true);
    ASSERT_EQ(pulse.pactl({"set-default-sink", "headphones"}), 0);
    captureTone(pulse, QStringLiteral("headphones"), 2000);
    tone = loudestTone(samplesOf(chunks));
    EXPECT_NEAR(tone.frequency, 2000, 50);
    EXPECT_NEAR(tone.level, 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();

    subscription.cancel();
    const std::size_t received = chunks.size();
    loop.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(chunks.size(), received);
}

TEST_F(LoopbackAudio, NoSoundServerGivesOneErrorAfterThreeTries)
{
    QTemporaryDir empty;
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(empty.filePath("nothing-here")));
    {
        host::LoopbackChannel channel(hostMessenger);
        listen();
        ASSERT_TRUE(loop.runUntil([&] { return !errors.empty(); }));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].startsWith("loopback: MMDeviceEnumerator (0x")) << errors[0].toStdString();
        EXPECT_TRUE(chunks.empty());
    }
    qputenv("PULSE_SERVER", previous);
}
