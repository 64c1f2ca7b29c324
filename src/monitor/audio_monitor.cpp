#include "monitor/audio_monitor.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/errors.h"
#include "channel/event_channel.h"
#include "monitor/speech_worker.h"
#include "platform/microphone.h"

#include <cmath>

namespace monitor {

struct AudioMonitor::State {
    Broadcast<AudioStatusEvent> statusEvents;
    bool stopped = false;
    std::optional<std::int64_t> silenceStart;
    bool silent = false;
    std::int64_t lastDataMs = 0;
    bool microphoneLost = false;
    bool restarting = false;
    std::optional<base::TimerId> tickTimer;
    bool speakerLost = false;
    std::int64_t lastTickMs = 0;
    std::shared_ptr<SpeechWorker> speechWorker;
    std::shared_ptr<platform::MicrophoneRecorder> recorder;
    std::shared_ptr<platform::MicrophoneStream> microphoneSubscription;
    std::shared_ptr<LoopbackSubscription> loopbackSubscription;
    std::vector<SpeakerLevel> speakerLevels;

    std::shared_ptr<LoopbackSource> loopback;
    // The worker ended on its own and has not come back; the tick starts it again.
    bool workerLost = false;
    bool restartingWorker = false;
    bool typingLost = false;
    std::uint64_t lossListener = 0;
    // Handlers of a stream that was replaced (restart, re-subscription) stay silent.
    std::uint64_t microphoneGeneration = 0;
    std::uint64_t loopbackGeneration = 0;

    void publishStatus(QString part, QString state, std::optional<QString> detail = std::nullopt)
    {
        statusEvents.publish(AudioStatusEvent{std::move(part), std::move(state), std::move(detail)});
    }
};

namespace {

using State = AudioMonitor::State;

std::int64_t nowMs()
{
    return wallClockMs(base::currentLoop().wallNow());
}

void markMicrophoneLost(State& state, const QString& detail)
{
    if (state.stopped || state.microphoneLost)
        return;
    state.microphoneLost = true;
    state.publishStatus(QStringLiteral("microphone"), QStringLiteral("lost"), detail);
}

void checkMicrophoneSilence(State& state, const QByteArray& chunk, std::int64_t now)
{
    for (const char byte : chunk) {
        if (byte != 0) {
            state.silenceStart.reset();
            if (state.silent) {
                state.silent = false;
                state.publishStatus(QStringLiteral("microphone"), QStringLiteral("restored"));
            }
            return;
        }
    }
    if (!state.silenceStart)
        state.silenceStart = now;
    if (!state.silent && now - *state.silenceStart > AudioMonitor::kSilenceMs) {
        state.silent = true;
        state.publishStatus(QStringLiteral("microphone"), QStringLiteral("silent"));
    }
}

void forwardPcmChunk(State& state, const QByteArray& chunk, std::int64_t endMs)
{
    // QByteArray shares its buffer: the worker gets the chunk without a copy.
    state.speechWorker->postAudio(chunk, endMs);
}

base::Task<void> listenMicrophone(std::shared_ptr<State> state)
{
    const std::uint64_t generation = ++state->microphoneGeneration;
    const std::weak_ptr<State> weak = state;
    auto current = [weak, generation]() -> std::shared_ptr<State> {
        auto held = weak.lock();
        if (!held || held->stopped || held->microphoneGeneration != generation)
            return nullptr;
        return held;
    };
    platform::MicrophoneHandlers handlers;
    handlers.onData = [current](const QByteArray& chunk) {
        auto held = current();
        if (!held)
            return;
        const std::int64_t now = nowMs();
        held->lastDataMs = now;
        if (held->microphoneLost) {
            held->microphoneLost = false;
            held->publishStatus(QStringLiteral("microphone"), QStringLiteral("restored"));
        }
        checkMicrophoneSilence(*held, chunk, now);
        forwardPcmChunk(*held, chunk, now);
    };
    handlers.onError = [current](const QString& error) {
        if (auto held = current())
            markMicrophoneLost(*held, error);
    };
    handlers.onEnd = [current] {
        if (auto held = current())
            markMicrophoneLost(*held, QStringLiteral("stream_ended"));
    };
    auto started = state->recorder->startStream(platform::MicrophoneFormat{}, std::move(handlers));
    std::shared_ptr<platform::MicrophoneStream> stream = co_await started;
    state->lastDataMs = nowMs();
    if (state->stopped || state->microphoneGeneration != generation) {
        auto cancelled = stream->cancel();
        co_await cancelled;
        co_return;
    }
    state->microphoneSubscription = std::move(stream);
}

void subscribeLoopback(const std::shared_ptr<State>& state)
{
    // Without a host there is no loopback channel: the speakers stay unheard.
    if (!state->loopback)
        return;
    const std::uint64_t generation = ++state->loopbackGeneration;
    const std::weak_ptr<State> weak = state;
    auto current = [weak, generation]() -> std::shared_ptr<State> {
        auto held = weak.lock();
        if (!held || held->stopped || held->loopbackGeneration != generation)
            return nullptr;
        return held;
    };
    auto onData = [current](const channel::Value& event) {
        auto held = current();
        if (!held || !event.isBytes())
            return;
        const std::int64_t now = nowMs();
        if (held->speakerLost) {
            held->speakerLost = false;
            held->publishStatus(QStringLiteral("speaker"), QStringLiteral("restored"));
        }
        held->speakerLevels.push_back(SpeakerLevel{now, chunkRms(event.toBytes())});
        std::erase_if(held->speakerLevels, [now](const SpeakerLevel& level) {
            return now - level.timeMs > AudioMonitor::kLevelHistoryMs;
        });
    };
    auto onError = [current](const QString& error) {
        auto held = current();
        if (!held || held->speakerLost)
            return;
        held->speakerLost = true;
        held->publishStatus(QStringLiteral("speaker"), QStringLiteral("lost"), error);
    };
    state->loopbackSubscription = state->loopback->subscribe(std::move(onData), std::move(onError));
}

base::Task<void> restartMicrophone(std::shared_ptr<State> state)
{
    try {
        if (auto stream = std::exchange(state->microphoneSubscription, nullptr)) {
            auto cancelled = stream->cancel();
            co_await cancelled;
        }
    } catch (const std::exception&) {
        // The lost stream may fail its cancel too; a fresh one replaces it either way.
    }
    try {
        auto stopped = state->recorder->stop();
        co_await stopped;
    } catch (const std::exception&) {
        // A recorder that cannot stop is started afresh below all the same.
    }
    if (state->stopped)
        co_return;
    try {
        auto listening = listenMicrophone(state);
        co_await listening;
    } catch (const std::exception&) {
        // The microphone stays lost, as its status already says, and the next tick
        // tries again; a line per tick would only repeat that.
    }
}

base::Task<void> resubscribeLoopback(std::shared_ptr<State> state)
{
    auto subscription = std::exchange(state->loopbackSubscription, nullptr);
    ++state->loopbackGeneration;
    try {
        auto cancelled = subscription->cancel();
        co_await cancelled;
    } catch (const std::exception&) {
        // The lost subscription may fail its cancel too; a fresh one replaces it.
    }
    if (!state->stopped)
        subscribeLoopback(state);
}

void markWorkerLost(State& state, const QString& detail)
{
    if (state.stopped || state.workerLost)
        return;
    state.workerLost = true;
    state.publishStatus(QStringLiteral("speech_worker"), QStringLiteral("lost"), detail);
}

void followWorkerLosses(const std::shared_ptr<State>& state)
{
    const std::weak_ptr<State> weak = state;
    state->lossListener = state->speechWorker->losses().listen([weak](const WorkerLoss& loss) {
        auto held = weak.lock();
        if (!held || held->stopped)
            return;
        if (loss.part == QLatin1String("typing")) {
            // The tagger does not come back within this worker's life: told once.
            if (!held->typingLost) {
                held->typingLost = true;
                held->publishStatus(QStringLiteral("typing"), QStringLiteral("lost"), loss.detail);
            }
        } else {
            markWorkerLost(*held, loss.detail);
        }
    });
    // A worker (a prewarmed one) may have ended before anyone listened.
    if (!state->speechWorker->isRunning())
        markWorkerLost(*state, QStringLiteral("not_running"));
}

// Like the microphone, a lost worker is started again on each tick until it answers;
// chunks that come meanwhile are not heard.
base::Task<void> restartWorker(std::shared_ptr<State> state)
{
    try {
        auto restarted = state->speechWorker->restart();
        co_await restarted;
    } catch (const std::exception&) {
        co_return;
    }
    if (state->stopped || !state->workerLost)
        co_return;
    state->workerLost = false;
    state->publishStatus(QStringLiteral("speech_worker"), QStringLiteral("restored"));
}

void audioMonitorTick(const std::shared_ptr<State>& state)
{
    if (state->stopped)
        return;
    std::int64_t now = nowMs();
    const std::int64_t previous = state->lastTickMs;
    state->lastTickMs = now;
    if (now - previous >= AudioMonitor::kClockGapMs) {
        state->lastDataMs = now;
        return;
    }
    if (state->speakerLost && state->loopbackSubscription)
        base::unawaited(base::Future<void>(resubscribeLoopback(state)), QStringLiteral("audio monitor"));
    now = nowMs();
    if (!state->microphoneLost && now - state->lastDataMs > AudioMonitor::kStallMs)
        markMicrophoneLost(*state, QStringLiteral("stalled"));
    if (state->microphoneLost && !state->restarting) {
        state->restarting = true;
        auto restart = restartMicrophone(state);
        restart.then([weak = std::weak_ptr<State>(state)] {
            if (auto held = weak.lock())
                held->restarting = false;
        });
    }
    if (state->workerLost && !state->restartingWorker) {
        state->restartingWorker = true;
        auto restart = restartWorker(state);
        restart.then([weak = std::weak_ptr<State>(state)] {
            if (auto held = weak.lock())
                held->restartingWorker = false;
        });
    }
}

void scheduleTick(const std::shared_ptr<State>& state)
{
    state->tickTimer = base::currentLoop().startTimer(
        AudioMonitor::kTickPeriod, [weak = std::weak_ptr<State>(state)] {
            auto held = weak.lock();
            if (!held || held->stopped)
                return;
            scheduleTick(held);
            audioMonitorTick(held);
        });
}

base::Task<void> startMonitor(std::shared_ptr<State> state)
{
    auto listening = listenMicrophone(state);
    co_await listening;
    if (state->stopped)
        co_return;
    followWorkerLosses(state);
    scheduleTick(state);
    subscribeLoopback(state);
}

void logStopFailure(const QString& part, const std::exception& error)
{
    base::logDiagnostic(QStringLiteral("audio monitor: stopping the %1: %2").arg(part, base::errorMessage(error)));
}

base::Task<void> stopMonitor(std::shared_ptr<State> state)
{
    if (state->stopped)
        co_return;
    state->stopped = true;
    if (state->tickTimer) {
        base::currentLoop().cancelTimer(*state->tickTimer);
        state->tickTimer.reset();
    }
    // Stopping goes on past every failure: each part is let go whatever the one
    // before it did.
    if (auto subscription = std::exchange(state->loopbackSubscription, nullptr)) {
        try {
            auto cancelled = subscription->cancel();
            co_await cancelled;
        } catch (const std::exception& error) {
            logStopFailure(QStringLiteral("speaker loopback"), error);
        }
    }
    if (auto stream = std::exchange(state->microphoneSubscription, nullptr)) {
        try {
            auto cancelled = stream->cancel();
            co_await cancelled;
        } catch (const std::exception& error) {
            logStopFailure(QStringLiteral("microphone stream"), error);
        }
    }
    try {
        auto stopped = state->recorder->stop();
        co_await stopped;
    } catch (const std::exception& error) {
        logStopFailure(QStringLiteral("microphone recorder"), error);
    }
    try {
        state->recorder->dispose();
    } catch (const std::exception& error) {
        logStopFailure(QStringLiteral("microphone recorder"), error);
    }
    state->speechWorker->losses().cancel(state->lossListener);
    auto workerStopped = stopSpeechWorker(state->speechWorker);
    co_await workerStopped;
    state->statusEvents.close();
}

class HostLoopbackSubscription final : public LoopbackSubscription {
public:
    explicit HostLoopbackSubscription(channel::EventSubscription subscription)
        : m_subscription(std::move(subscription))
    {
    }
    base::Future<void> cancel() override
    {
        m_subscription.cancel();
        return base::Future<void>::ready();
    }

private:
    channel::EventSubscription m_subscription;
};

class HostLoopbackSource final : public LoopbackSource {
public:
    explicit HostLoopbackSource(channel::BinaryMessenger& messenger)
        : m_channel(messenger, QStringLiteral("varnoquin/loopback"))
    {
    }
    std::shared_ptr<LoopbackSubscription> subscribe(std::function<void(const channel::Value&)> onData,
                                                    std::function<void(const QString&)> onError) override
    {
        auto subscription = m_channel.listen(
            channel::Value(), std::move(onData),
            [onError = std::move(onError)](const channel::PlatformCallError& error) {
                onError(error.message());
            });
        return std::make_shared<HostLoopbackSubscription>(std::move(subscription));
    }

private:
    channel::EventChannel m_channel;
};

}  // namespace

std::shared_ptr<LoopbackSource> hostLoopbackSource(channel::BinaryMessenger& messenger)
{
    return std::make_shared<HostLoopbackSource>(messenger);
}

std::int64_t wallClockMs(base::WallTime time)
{
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

double chunkRms(const QByteArray& chunk)
{
    const qsizetype count = chunk.size() / 2;
    if (count == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.constData());
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const auto sample = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        const double scaled = sample / 32768.0;
        sum += scaled * scaled;
    }
    return std::sqrt(sum / static_cast<double>(count));
}

AudioMonitor::AudioMonitor(std::shared_ptr<SpeechWorker> speechWorker,
                           std::shared_ptr<platform::MicrophoneRecorder> recorder,
                           std::shared_ptr<LoopbackSource> loopback)
    : m_state(std::make_shared<State>())
{
    const std::int64_t now = nowMs();
    m_state->lastDataMs = now;
    m_state->lastTickMs = now;
    m_state->speechWorker = std::move(speechWorker);
    m_state->recorder = std::move(recorder);
    m_state->loopback = std::move(loopback);
}

AudioMonitor::~AudioMonitor()
{
    // Handlers that outlive the monitor find it stopped.
    m_state->stopped = true;
    if (m_state->tickTimer && base::hasCurrentLoop())
        base::currentLoop().cancelTimer(*m_state->tickTimer);
}

Broadcast<AudioStatusEvent>& AudioMonitor::statusEvents()
{
    return m_state->statusEvents;
}

SpeechWorker& AudioMonitor::speechWorker()
{
    return *m_state->speechWorker;
}

const std::vector<SpeakerLevel>& AudioMonitor::speakerLevels() const
{
    return m_state->speakerLevels;
}

base::Future<void> AudioMonitor::startAudioMonitor()
{
    return startMonitor(m_state);
}

base::Future<void> AudioMonitor::stopAudioMonitor()
{
    return stopMonitor(m_state);
}

}  // namespace monitor
