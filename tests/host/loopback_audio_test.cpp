// The loopback channel on a private PulseAudio server: a tone played into the default sink
// arrives as 16 kHz mono PCM, also after the default sink changed.
#include "host/loopback_channel.h"

#include "channel/messenger.h"
#include "support/manual_loop.h"
#include "support/pulse_server.h"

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
using testsupport::PulseServer;

namespace {

// One second of a sine tone at half of full scale, 48 kHz stereo s16le.
QByteArray tonePcm(double frequency)
{
    const int rate = 48000;
    QByteArray pcm;
    for (int i = 0; i < rate; ++i) {
        const auto value =
            static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * std::numbers::pi * frequency * i / rate)));
        for (int channel = 0; channel < 2; ++channel) {
            pcm.append(static_cast<char>(value & 0xFF));
            pcm.append(static_cast<char>((value >> 8) & 0xFF));
        }
    }
    return pcm;
}

// "speakers" as a sound card's output usually is: 48 kHz stereo float.
PulseServer::SinkFormat cardLike() { return {48000, 2, QStringLiteral("float32le")}; }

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
        QProcess& player = pulse.play(tonePcm(frequency), sink, 48000, 2);
        ASSERT_TRUE(loop.runUntil([&] { return player.state() == QProcess::NotRunning; }, 20s));
        EXPECT_EQ(player.exitCode(), 0) << player.readAll().toStdString();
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
    PulseServer pulse(PulseServer::Layout::OneSink, cardLike());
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
    ASSERT_TRUE(pulse.pactl({"load-module", "module-null-sink", "sink_name=headphones", "rate=44100"}));
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "headphones"}));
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
