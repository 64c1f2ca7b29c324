#pragma once

#include "base/future.h"
#include "base/loop.h"
#include "base/task.h"
#include "monitor/audio_monitor_stream.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace channel {
class BinaryMessenger;
class Value;
}  // namespace channel

namespace platform {
class MicrophoneRecorder;
class MicrophoneStream;
}  // namespace platform

namespace monitor {

class SpeechWorker;

// A change of one of the two audio sources, `part` "microphone" or "speaker", or of
// the speech worker that hears the microphone, "speech_worker" (it ended; it is
// started again) or "typing" (its typing-sound tagger is missing): `state` "lost",
// "restored" or "silent".
struct AudioStatusEvent {
    QString part;
    QString state;
    std::optional<QString> detail;

    bool operator==(const AudioStatusEvent&) const = default;
};

// One level reading of what the speakers played: wall-clock ms and the chunk's RMS.
struct SpeakerLevel {
    std::int64_t timeMs = 0;
    double rms = 0;
};

// A listener's hold on the loopback stream.
class LoopbackSubscription {
public:
    virtual ~LoopbackSubscription() = default;
    virtual base::Future<void> cancel() = 0;
};

// What the speakers play, as the host delivers it: data events (byte arrays of
// 16 kHz mono 16-bit PCM) and error events with a text.
class LoopbackSource {
public:
    virtual ~LoopbackSource() = default;
    virtual std::shared_ptr<LoopbackSubscription> subscribe(
        std::function<void(const channel::Value& event)> onData,
        std::function<void(const QString& error)> onError) = 0;
};

// The host's "varnoquin/loopback" event channel. The messenger must outlive it.
std::shared_ptr<LoopbackSource> hostLoopbackSource(channel::BinaryMessenger& messenger);

// Wall-clock milliseconds since the Unix epoch, rounded towards minus infinity.
std::int64_t wallClockMs(base::WallTime time);

// Root mean square of little-endian 16-bit samples scaled to -1..1; 0 without a sample.
double chunkRms(const QByteArray& chunk);

// Watches the microphone (feeding every chunk to the speech worker) and the speakers
// (keeping a one-minute level history), and reports losses, returns and digital
// silence. UI thread only; a stopped monitor is not started again.
class AudioMonitor {
public:
    static constexpr std::int64_t kStallMs = 6000;
    static constexpr std::int64_t kSilenceMs = 14999;
    static constexpr std::int64_t kClockGapMs = 25001;
    static constexpr std::int64_t kLevelHistoryMs = 60000;
    static constexpr std::chrono::milliseconds kTickPeriod{10000};

    AudioMonitor(std::shared_ptr<SpeechWorker> speechWorker,
                 std::shared_ptr<platform::MicrophoneRecorder> recorder,
                 std::shared_ptr<LoopbackSource> loopback);
    ~AudioMonitor();
    AudioMonitor(const AudioMonitor&) = delete;
    AudioMonitor& operator=(const AudioMonitor&) = delete;

    // Fails when the microphone stream cannot be started.
    base::Future<void> startAudioMonitor();
    // Stops everything, the speech worker last (it transcribes what it still holds).
    base::Future<void> stopAudioMonitor();

    Broadcast<AudioStatusEvent>& statusEvents();
    SpeechWorker& speechWorker();
    const std::vector<SpeakerLevel>& speakerLevels() const;

    // The shared state outlives the monitor until every callback holding it is gone.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace monitor
