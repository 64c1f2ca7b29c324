#pragma once

#include "channel/value.h"
#include "monitor/audio_monitor.h"
#include "monitor/speech_worker.h"
#include "platform/microphone.h"

#include <memory>
#include <vector>

namespace audiofakes {

// A speech worker that records what it was given.
class FakeSpeechWorker final : public monitor::SpeechWorker {
public:
    void postAudio(QByteArray pcm, std::int64_t endMs) override { chunks.push_back({std::move(pcm), endMs}); }
    base::Future<void> stop() override
    {
        ++stops;
        return base::Future<void>::ready();
    }
    bool isRunning() const override { return running; }
    base::Future<void> restart() override
    {
        ++restarts;
        if (restartFails)
            return base::Future<void>::failed(std::make_exception_ptr(base::Error(QStringLiteral("no handshake"))));
        running = true;
        return base::Future<void>::ready();
    }
    void sendMessage(monitor::WorkerMessage message) { m_messages.publish(std::move(message)); }
    void sendLoaded(monitor::ModelLoaded loaded) { m_loaded.publish(std::move(loaded)); }
    // The worker ended on its own.
    void die(const QString& detail)
    {
        running = false;
        m_losses.publish(monitor::WorkerLoss{QStringLiteral("speech_worker"), detail});
    }
    void sendLoss(monitor::WorkerLoss loss) { m_losses.publish(std::move(loss)); }

    struct Chunk {
        QByteArray pcm;
        std::int64_t endMs;
    };
    std::vector<Chunk> chunks;
    int stops = 0;
    bool running = true;
    int restarts = 0;
    bool restartFails = false;
};

class FakeMicrophoneStream final : public platform::MicrophoneStream {
public:
    base::Future<void> cancel() override
    {
        cancelled = true;
        return base::Future<void>::ready();
    }
    bool cancelled = false;
};

// A recorder whose streams the test drives by hand.
class FakeRecorder final : public platform::MicrophoneRecorder {
public:
    base::Future<bool> hasPermission() override { return base::Future<bool>::ready(permission); }
    base::Future<std::shared_ptr<platform::MicrophoneStream>> startStream(platform::MicrophoneFormat format,
                                                                          platform::MicrophoneHandlers h) override
    {
        ++starts;
        lastFormat = format;
        if (failStart)
            return base::Future<std::shared_ptr<platform::MicrophoneStream>>::failed(
                std::make_exception_ptr(base::Error(QStringLiteral("no microphone"))));
        handlers = std::move(h);
        stream = std::make_shared<FakeMicrophoneStream>();
        return base::Future<std::shared_ptr<platform::MicrophoneStream>>::ready(stream);
    }
    base::Future<void> stop() override
    {
        ++stops;
        return base::Future<void>::failed(std::make_exception_ptr(base::Error(QStringLiteral("not recording"))));
    }
    void dispose() override { disposed = true; }

    void data(const QByteArray& chunk) { handlers.onData(chunk); }
    void error(const QString& text) { handlers.onError(text); }
    void end() { handlers.onEnd(); }

    bool permission = true;
    bool failStart = false;
    int starts = 0;
    int stops = 0;
    bool disposed = false;
    platform::MicrophoneFormat lastFormat;
    platform::MicrophoneHandlers handlers;
    std::shared_ptr<FakeMicrophoneStream> stream;
};

class FakeLoopbackSubscription final : public monitor::LoopbackSubscription {
public:
    base::Future<void> cancel() override
    {
        cancelled = true;
        return base::Future<void>::ready();
    }
    bool cancelled = false;
};

class FakeLoopback final : public monitor::LoopbackSource {
public:
    std::shared_ptr<monitor::LoopbackSubscription> subscribe(std::function<void(const channel::Value&)> data,
                                                            std::function<void(const QString&)> err) override
    {
        onData = std::move(data);
        onError = std::move(err);
        ++subscriptions;
        current = std::make_shared<FakeLoopbackSubscription>();
        return current;
    }
    std::function<void(const channel::Value&)> onData;
    std::function<void(const QString&)> onError;
    int subscriptions = 0;
    std::shared_ptr<FakeLoopbackSubscription> current;
};

}  // namespace audiofakes
