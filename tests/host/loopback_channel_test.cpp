// The loopback channel's capture thread over scripted streams: chunking, restarts after a
// device change, silence for time without packets, retries and the error event.
#include "host/loopback_channel.h"

#include "channel/messenger.h"
#include "platform/loopback_audio.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>

using namespace std::chrono_literals;
using channel::Value;
using platform::LoopbackFormat;
using platform::LoopbackPacket;
using testsupport::ManualLoop;

namespace {

// Plays its packets, then has nothing more to say.
class ScriptedStream final : public platform::LoopbackStream {
public:
    ScriptedStream(LoopbackFormat format, std::vector<LoopbackPacket> packets)
        : m_format(format)
        , m_packets(std::move(packets))
    {
    }
    const LoopbackFormat& format() const override { return m_format; }
    QString error() const override { return QStringLiteral("loopback capture (0x00000007)"); }
    LoopbackPacket nextPacket() override
    {
        if (m_next < m_packets.size())
            return m_packets[m_next++];
        return {};
    }

private:
    LoopbackFormat m_format;
    std::vector<LoopbackPacket> m_packets;
    std::size_t m_next = 0;
};

const LoopbackFormat kStereoFloat48k{LoopbackFormat::Sample::Float32, 2, 48000, 32, 8};

LoopbackPacket floatPacket(std::size_t frames, float value)
{
    LoopbackPacket packet;
    packet.status = LoopbackPacket::Status::Data;
    packet.frames = frames;
    packet.bytes.resize(frames * 8);
    for (std::size_t i = 0; i < frames * 2; ++i)
        std::memcpy(packet.bytes.data() + 4 * i, &value, 4);
    return packet;
}

LoopbackPacket statusPacket(LoopbackPacket::Status status)
{
    LoopbackPacket packet;
    packet.status = status;
    return packet;
}

// The capture thread's time in steps: each wait passes at once, until the horizon, where time
// stands still and the thread waits for its stop. What the thread does up to the horizon is the
// same however slow the machine.
class StepClock final : public host::CaptureClock {
public:
    explicit StepClock(std::chrono::milliseconds horizon)
        : m_horizon(m_start + horizon)
    {
    }
    std::chrono::steady_clock::time_point now() override
    {
        const std::lock_guard lock(m_mutex);
        return m_now;
    }
    bool pass(std::chrono::milliseconds duration) override
    {
        const std::lock_guard lock(m_mutex);
        if (m_now + duration > m_horizon) {
            m_parked = true;
            return false;
        }
        m_now += duration;
        return true;
    }
    bool parked()
    {
        const std::lock_guard lock(m_mutex);
        return m_parked;
    }
    std::chrono::milliseconds passed()
    {
        const std::lock_guard lock(m_mutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_start);
    }

private:
    std::mutex m_mutex;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::chrono::steady_clock::time_point m_now = m_start;
    std::chrono::steady_clock::time_point m_horizon;
    bool m_parked = false;
};

std::int16_t sampleAt(const QByteArray& chunk, qsizetype index)
{
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(chunk[2 * index]) |
                                     (static_cast<std::uint8_t>(chunk[2 * index + 1]) << 8));
}

class LoopbackChannelTest : public testing::Test {
protected:
    // Each open takes the next script; past the last one opening fails. The capture thread's
    // time stands still after `horizon`.
    void startChannel(std::vector<std::vector<LoopbackPacket>> scripts, std::chrono::milliseconds horizon = 1s)
    {
        m_scripts = std::move(scripts);
        clock = std::make_shared<StepClock>(horizon);
        channel = std::make_unique<host::LoopbackChannel>(hostMessenger, [this](QString* error) {
            const std::lock_guard lock(m_mutex);
            const std::size_t index = m_opens++;
            if (index >= m_scripts.size()) {
                *error = QStringLiteral("no playback device (0x00000005)");
                return std::unique_ptr<platform::LoopbackStream>();
            }
            return std::unique_ptr<platform::LoopbackStream>(
                std::make_unique<ScriptedStream>(kStereoFloat48k, m_scripts[index]));
        }, clock);
    }

    void listen()
    {
        subscription = appLoopback.listen(
            {}, [this](const Value& event) { chunks.push_back(event.toBytes()); },
            [this](const channel::PlatformCallError& error) { errors.push_back(error.code() + ": " + error.message()); });
    }

    std::size_t opens()
    {
        const std::lock_guard lock(m_mutex);
        return m_opens;
    }

    ManualLoop loop;
    std::shared_ptr<StepClock> clock;
    channel::HostMessenger hostMessenger;
    std::unique_ptr<channel::BinaryMessenger> appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    channel::EventChannel appLoopback{*appMessenger, QStringLiteral("varnoquin/loopback")};
    std::unique_ptr<host::LoopbackChannel> channel;
    channel::EventSubscription subscription;
    std::vector<QByteArray> chunks;
    std::vector<QString> errors;

private:
    std::mutex m_mutex;
    std::vector<std::vector<LoopbackPacket>> m_scripts;
    std::size_t m_opens = 0;
};

}  // namespace

TEST_F(LoopbackChannelTest, ChunksOf100MsAndANewSessionAfterADeviceChange)
{
    // 48 kHz stereo: 4,800 frames make one chunk of 1,600 samples.
    startChannel({
        {floatPacket(4800, 0.5f), floatPacket(4800, 0.5f), floatPacket(4800, 0.5f), floatPacket(100, 0.5f),
         statusPacket(LoopbackPacket::Status::DeviceChanged)},
        {floatPacket(4800, -0.25f)},
    });
    listen();
    ASSERT_TRUE(loop.runUntil([&] { return chunks.size() >= 5; }));
    EXPECT_EQ(opens(), 2u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(chunks[i].size(), 3200) << i;
    // The session ended by the device change sends its short rest.
    EXPECT_EQ(chunks[3].size(), 2 * 33);
    EXPECT_EQ(chunks[4].size(), 3200);
    // The low-pass passes a constant at full level.
    EXPECT_NEAR(sampleAt(chunks[2], 1599), 16384, 2);
    EXPECT_NEAR(sampleAt(chunks[4], 1599), -8192, 2);
    EXPECT_TRUE(errors.empty());

    subscription.cancel();
    const std::size_t received = chunks.size();
    loop.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(chunks.size(), received);  // nothing after the cancel
}

TEST_F(LoopbackChannelTest, TimeWithoutPacketsArrivesAsSilence)
{
    startChannel({{}}, 2s);
    listen();
    // Everything up to the horizon has been queued once the thread waits there.
    ASSERT_TRUE(loop.runUntil([&] { return clock->parked(); }, 60s));
    loop.runUntilIdle();
    ASSERT_FALSE(chunks.empty());
    double seconds = 0;
    for (const QByteArray& chunk : chunks) {
        EXPECT_EQ(chunk.size(), 3200);
        EXPECT_EQ(chunk, QByteArray(3200, '\0'));
        seconds += chunk.size() / 2 / 16000.0;
    }
    // Silence is added when 200 ms are missing, up to 50 ms behind; whole chunks only.
    const double elapsed = std::chrono::duration<double>(clock->passed()).count();
    EXPECT_DOUBLE_EQ(elapsed, 2.0);
    EXPECT_LE(seconds, elapsed - 0.05 + 0.01);
    EXPECT_GE(seconds, elapsed - 0.2 - 0.1);
}

TEST_F(LoopbackChannelTest, ThreeFailedStartsGiveOneErrorAndTheChannelFallsSilent)
{
    startChannel({}, 60s);
    listen();
    ASSERT_TRUE(loop.runUntil([&] { return !errors.empty(); }, 60s));
    EXPECT_EQ(clock->passed(), 1000ms);  // tries 500 ms apart
    EXPECT_EQ(opens(), 3u);
    EXPECT_EQ(errors, std::vector<QString>{"loopback: no playback device (0x00000005)"});
    EXPECT_TRUE(chunks.empty());
}

TEST_F(LoopbackChannelTest, AReadFailureCountsAsAFailedTry)
{
    startChannel({{floatPacket(4800, 0.5f), statusPacket(LoopbackPacket::Status::Failed)}, {}, {}});
    listen();
    ASSERT_TRUE(loop.runUntil([&] { return opens() >= 2; }));
    // The chunk read before the failure was delivered; the later sessions fill silence.
    ASSERT_TRUE(loop.runUntil([&] { return !chunks.empty(); }));
    EXPECT_EQ(chunks.front().size(), 3200);
    EXPECT_TRUE(errors.empty());
    subscription.cancel();
}
