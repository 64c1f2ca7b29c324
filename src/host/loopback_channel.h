#pragma once

#include "channel/event_channel.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
class LoopbackStream;
}

namespace host {

// The capture thread's time. The channel's own reads the steady clock and sleeps; a test passes
// one that moves on by each wait at once, so that what the thread does in a given time is the
// same on any machine, however loaded.
class CaptureClock {
public:
    virtual ~CaptureClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Lets `duration` pass at once; false when time stands still from here on, and the thread
    // waits for its stop.
    virtual bool pass(std::chrono::milliseconds duration) = 0;
};

// "varnoquin/loopback": while the application listens, what the speakers play, as events of
// 100 ms of 16 kHz mono signed 16-bit little-endian PCM (3,200 bytes; only the last chunk
// of a capture may be shorter). A capture thread reads the default playback device, starts
// over when the device changes, and gives up with one error event after three failed tries
// in a row. Listening and delivery run on the UI thread.
class LoopbackChannel final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kChannelName = "varnoquin/loopback";
    static constexpr std::size_t kChunkSamples = 1600;

    using StreamOpener = std::function<std::unique_ptr<platform::LoopbackStream>(QString* error)>;

    // `openStream` opens the default device's loopback and `clock` keeps the thread's time
    // (none: the steady clock); tests pass their own.
    explicit LoopbackChannel(channel::BinaryMessenger& messenger, StreamOpener openStream = {},
                             std::shared_ptr<CaptureClock> clock = {});
    ~LoopbackChannel() override;

private:
    void listen(channel::EventSink sink);
    void stopLoopbackCapture();
    void flushLoopbackChunks();
    void captureLoop();
    // True when stopped or the device changed, false when the capture failed (m_lastError).
    bool loopbackCaptureSession();
    void queueLoopbackChunks(std::vector<std::int16_t>& pending, bool final);
    // Sleeps, but wakes at once when the capture is stopped.
    void pause(std::chrono::milliseconds duration);
    std::chrono::steady_clock::time_point captureNow() const;

    channel::EventChannel m_channel;
    StreamOpener m_openStream;
    std::shared_ptr<CaptureClock> m_clock;
    std::optional<channel::EventSink> m_sink;
    std::thread m_thread;
    std::atomic<bool> m_running{false};

    std::mutex m_mutex;
    std::condition_variable m_stopped;
    std::deque<std::vector<std::int16_t>> m_queue;
    QString m_deliveryError;

    QString m_lastError;  // the capture thread's only
};

}  // namespace host
