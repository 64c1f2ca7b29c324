#include "platform/microphone.h"

#include "base/errors.h"
#include "base/loop.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

// What a stream's PulseAudio callbacks hand to the loop thread. `active` is cleared
// on the loop thread when the listener cancels; posted work checks it there.
struct StreamShared {
    MicrophoneHandlers handlers;
    bool active = true;
    bool ended = false;
};

struct StreamContext {
    base::Loop* loop = nullptr;
    std::shared_ptr<StreamShared> shared;
    pa_threaded_mainloop* mainloop = nullptr;
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
};

void deliver(StreamContext* context, std::function<void(StreamShared&)> work)
{
    context->loop->post([shared = context->shared, work = std::move(work)] {
        if (shared->active && !shared->ended)
            work(*shared);
    });
}

void onRead(pa_stream* stream, size_t, void* userdata)
{
    auto* context = static_cast<StreamContext*>(userdata);
    const void* data = nullptr;
    size_t length = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &length) < 0 || length == 0)
            return;
        // A hole (data == nullptr) is silence that the server did not send.
        QByteArray chunk = data ? QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(length))
                                : QByteArray(static_cast<qsizetype>(length), '\0');
        pa_stream_drop(stream);
        deliver(context, [chunk = std::move(chunk)](StreamShared& shared) {
            if (shared.handlers.onData)
                shared.handlers.onData(chunk);
        });
    }
}

void onStreamState(pa_stream* stream, void* userdata)
{
    auto* context = static_cast<StreamContext*>(userdata);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        context->ready = true;
        pa_threaded_mainloop_signal(context->mainloop, 0);
        break;
    case PA_STREAM_FAILED: {
        const bool wasReady = context->ready.exchange(false);
        context->failed = true;
        const QString text = QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        if (wasReady) {
            deliver(context, [text](StreamShared& shared) {
                shared.ended = true;
                if (shared.handlers.onError)
                    shared.handlers.onError(text);
            });
        }
        pa_threaded_mainloop_signal(context->mainloop, 0);
        break;
    }
    case PA_STREAM_TERMINATED:
        if (context->ready.exchange(false)) {
            deliver(context, [](StreamShared& shared) {
                shared.ended = true;
                if (shared.handlers.onEnd)
                    shared.handlers.onEnd();
            });
        }
        pa_threaded_mainloop_signal(context->mainloop, 0);
        break;
    default:
        break;
    }
}

void onContextState(pa_context*, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

class PulseRecorder;

class PulseStream final : public MicrophoneStream {
public:
    PulseStream(std::shared_ptr<StreamShared> shared, std::function<void()> disconnect)
        : m_shared(std::move(shared))
        , m_disconnect(std::move(disconnect))
    {
    }
    base::Future<void> cancel() override
    {
        m_shared->active = false;
        if (m_disconnect)
            std::exchange(m_disconnect, nullptr)();
        return base::Future<void>::ready();
    }

private:
    std::shared_ptr<StreamShared> m_shared;
    std::function<void()> m_disconnect;
};

class PulseRecorder final : public MicrophoneRecorder {
public:
    PulseRecorder()
        : m_loop(&base::currentLoop())
    {
        m_mainloop = pa_threaded_mainloop_new();
        if (!m_mainloop)
            throw base::Error(QStringLiteral("无法创建音频客户端"));
        if (pa_threaded_mainloop_start(m_mainloop) < 0) {
            pa_threaded_mainloop_free(m_mainloop);
            m_mainloop = nullptr;
            throw base::Error(QStringLiteral("无法创建音频客户端"));
        }
        try {
            connectContext();
        } catch (...) {
            release();
            throw;
        }
    }
    ~PulseRecorder() override { release(); }

    // The desktop asks no permission for the microphone.
    base::Future<bool> hasPermission() override { return base::Future<bool>::ready(m_mainloop != nullptr); }

    base::Future<std::shared_ptr<MicrophoneStream>> startStream(MicrophoneFormat format,
                                                                MicrophoneHandlers handlers) override
    {
        using Result = base::Future<std::shared_ptr<MicrophoneStream>>;
        if (!m_mainloop)
            return Result::failed(std::make_exception_ptr(base::StateError(QStringLiteral("录音器已释放"))));
        disconnectStream();
        // A server that went away and came back needs a new connection.
        try {
            connectContext();
        } catch (const std::exception&) {
            return Result::failed(std::current_exception());
        }
        auto context = std::make_shared<StreamContext>();
        context->loop = m_loop;
        context->shared = std::make_shared<StreamShared>();
        context->shared->handlers = std::move(handlers);
        context->mainloop = m_mainloop;

        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(format.sampleRate),
                                  static_cast<uint8_t>(format.channels)};
        // 100 ms fragments, as the rest of the audio path works in such chunks.
        const auto fragment = static_cast<uint32_t>(format.sampleRate / 10 * 2 * format.channels);
        const pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), fragment};
        pa_threaded_mainloop_lock(m_mainloop);
        pa_stream* stream = pa_stream_new(m_context, "Microphone", &spec, nullptr);
        QString failure;
        if (!stream) {
            failure = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
        } else {
            pa_stream_set_state_callback(stream, onStreamState, context.get());
            pa_stream_set_read_callback(stream, onRead, context.get());
            if (pa_stream_connect_record(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
                failure = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
            } else {
                while (!context->ready && !context->failed)
                    pa_threaded_mainloop_wait(m_mainloop);
                if (context->failed)
                    failure = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
            }
        }
        if (!failure.isEmpty()) {
            if (stream) {
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
            pa_threaded_mainloop_unlock(m_mainloop);
            return Result::failed(std::make_exception_ptr(base::Error(QStringLiteral("无法打开麦克风：") + failure)));
        }
        m_stream = stream;
        m_streamContext = context;
        pa_threaded_mainloop_unlock(m_mainloop);
        const std::weak_ptr<StreamContext> weak = context;
        auto handle = std::make_shared<PulseStream>(context->shared, [this, weak] {
            if (weak.lock() == m_streamContext)
                disconnectStream();
        });
        return Result::ready(std::shared_ptr<MicrophoneStream>(std::move(handle)));
    }

    base::Future<void> stop() override
    {
        disconnectStream();
        return base::Future<void>::ready();
    }

    void dispose() override { release(); }

private:
    // Makes the connection to the audio server unless one is ready. Throws base::Error.
    void connectContext()
    {
        pa_threaded_mainloop_lock(m_mainloop);
        if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY) {
            pa_threaded_mainloop_unlock(m_mainloop);
            return;
        }
        dropContextLocked();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Varnoquin");
        if (!m_context) {
            pa_threaded_mainloop_unlock(m_mainloop);
            throw base::Error(QStringLiteral("无法创建音频客户端"));
        }
        pa_context_set_state_callback(m_context, onContextState, m_mainloop);
        pa_context_state_t state = PA_CONTEXT_FAILED;
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            while ((state = pa_context_get_state(m_context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
                pa_threaded_mainloop_wait(m_mainloop);
        }
        if (state != PA_CONTEXT_READY) {
            const QString text = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
            dropContextLocked();
            pa_threaded_mainloop_unlock(m_mainloop);
            throw base::Error(QStringLiteral("无法连接音频服务：") + text);
        }
        pa_threaded_mainloop_unlock(m_mainloop);
    }

    void dropContextLocked()
    {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    void disconnectStream()
    {
        if (!m_stream)
            return;
        m_streamContext->shared->active = false;
        pa_threaded_mainloop_lock(m_mainloop);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        pa_threaded_mainloop_unlock(m_mainloop);
        m_stream = nullptr;
        m_streamContext.reset();
    }

    void release()
    {
        if (!m_mainloop)
            return;
        disconnectStream();
        pa_threaded_mainloop_lock(m_mainloop);
        dropContextLocked();
        pa_threaded_mainloop_unlock(m_mainloop);
        pa_threaded_mainloop_stop(m_mainloop);
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
    }

    base::Loop* m_loop;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::shared_ptr<StreamContext> m_streamContext;
};

}  // namespace

std::shared_ptr<MicrophoneRecorder> newMicrophoneRecorder()
{
    return std::make_shared<PulseRecorder>();
}

}  // namespace platform
