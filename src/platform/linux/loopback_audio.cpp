#include "platform/loopback_audio.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace platform {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;

QString stepError(const char* step, int code)
{
    return QString::asprintf("%s (0x%08X)", step, static_cast<unsigned>(code));
}

// Reads the monitor source of the default sink through a main loop of its own, which
// runs only inside our calls: nothing here happens on another thread.
class PulseLoopbackStream final : public LoopbackStream {
public:
    PulseLoopbackStream() : m_loop(pa_mainloop_new()) {}

    ~PulseLoopbackStream() override
    {
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_mainloop_free(m_loop);
    }

    bool open(QString* error)
    {
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Varnoquin loopback");
        if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            !runUntil([this] { return contextSettled(); }) || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            *error = stepError("MMDeviceEnumerator", m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL);
            return false;
        }

        m_defaultSink = queryDefaultSink();
        pa_sample_spec spec{};
        pa_channel_map channels{};
        std::string monitor;
        if (!m_defaultSink.empty()) {
            struct Found {
                bool done = false;
                bool ok = false;
                pa_sample_spec spec{};
                pa_channel_map map{};
                std::string monitor;
            } found;
            pa_operation* operation = pa_context_get_sink_info_by_name(
                m_context, m_defaultSink.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                    auto* f = static_cast<Found*>(data);
                    if (eol != 0) {
                        f->done = true;
                        return;
                    }
                    f->ok = true;
                    f->spec = info->sample_spec;
                    f->map = info->channel_map;
                    f->monitor = info->monitor_source_name ? info->monitor_source_name : "";
                },
                &found);
            wait(operation, [&] { return found.done; });
            if (found.ok && !found.monitor.empty()) {
                spec = found.spec;
                channels = found.map;
                monitor = found.monitor;
            }
        }
        if (monitor.empty()) {
            *error = stepError("no playback device", pa_context_errno(m_context) ? pa_context_errno(m_context)
                                                                                  : PA_ERR_NOENTITY);
            return false;
        }

        if (!classify(spec)) {
            *error = QStringLiteral("unsupported mix format");
            return false;
        }
        m_stream = pa_stream_new(m_context, "loopback", &spec, &channels);
        if (!m_stream) {
            *error = stepError("IAudioClient", pa_context_errno(m_context));
            return false;
        }
        // 200 ms of buffer, delivered in steps of 10 ms.
        const auto bytesPerSecond = static_cast<std::uint32_t>(pa_bytes_per_second(&spec));
        pa_buffer_attr attributes{};
        attributes.maxlength = bytesPerSecond / 5;
        attributes.fragsize = bytesPerSecond / 100;
        attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
        // Not moved elsewhere when the device goes: the capture then starts over on the new default.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream, monitor.c_str(), &attributes, flags) < 0 ||
            !runUntil([this] { return streamSettled(); }) || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            *error = stepError("loopback start", pa_context_errno(m_context));
            return false;
        }

        // A changed default sink is noticed through server events; without them only a
        // vanished device ends the capture.
        pa_context_set_subscribe_callback(
            m_context,
            [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
                if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
                    static_cast<PulseLoopbackStream*>(data)->checkDefaultSink();
            },
            this);
        if (pa_operation* subscribed = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
            pa_operation_unref(subscribed);
        return true;
    }

    const LoopbackFormat& format() const override { return m_format; }
    QString error() const override { return m_error; }

    LoopbackPacket nextPacket() override
    {
        LoopbackPacket packet;
        while (pa_mainloop_iterate(m_loop, 0, nullptr) > 0) {
        }
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            m_error = stepError("loopback capture", pa_context_errno(m_context));
            packet.status = LoopbackPacket::Status::Failed;
            return packet;
        }
        if (m_defaultChanged || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            packet.status = LoopbackPacket::Status::DeviceChanged;
            return packet;
        }
        if (pa_stream_readable_size(m_stream) == 0)
            return packet;
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(m_stream, &data, &size) < 0) {
            m_error = stepError("loopback capture", pa_context_errno(m_context));
            packet.status = LoopbackPacket::Status::Failed;
            return packet;
        }
        if (size == 0)
            return packet;
        packet.status = LoopbackPacket::Status::Data;
        packet.frames = size / static_cast<std::size_t>(m_format.blockAlign);
        // A hole in the stream comes without data: it counts as silence.
        packet.silent = data == nullptr;
        if (data)
            packet.bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        else
            packet.bytes.assign(size, 0);
        pa_stream_drop(m_stream);
        return packet;
    }

private:
    bool contextSettled() const
    {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }

    bool streamSettled() const
    {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    }

    // Runs the loop until `done` holds; false when the server did not answer in time.
    template <typename Done>
    bool runUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (pa_mainloop_iterate(m_loop, 0, nullptr) <= 0)
                std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    template <typename Done>
    void wait(pa_operation* operation, Done done)
    {
        if (!operation)
            return;
        runUntil([&] { return done() || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        pa_operation_unref(operation);
    }

    std::string queryDefaultSink()
    {
        struct Answer {
            bool done = false;
            std::string sink;
        } answer;
        pa_operation* operation = pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* a = static_cast<Answer*>(data);
                a->done = true;
                if (info && info->default_sink_name)
                    a->sink = info->default_sink_name;
            },
            &answer);
        wait(operation, [&] { return answer.done; });
        return answer.sink;
    }

    void checkDefaultSink()
    {
        pa_operation* operation = pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* self = static_cast<PulseLoopbackStream*>(data);
                if (info && info->default_sink_name && self->m_defaultSink != info->default_sink_name)
                    self->m_defaultChanged = true;
            },
            this);
        if (operation)
            pa_operation_unref(operation);
    }

    bool classify(const pa_sample_spec& spec)
    {
        using Sample = LoopbackFormat::Sample;
        switch (spec.format) {
        case PA_SAMPLE_FLOAT32LE:
            m_format.sample = Sample::Float32;
            m_format.bitsPerSample = 32;
            break;
        case PA_SAMPLE_S16LE:
            m_format.sample = Sample::Int16;
            m_format.bitsPerSample = 16;
            break;
        case PA_SAMPLE_S24LE:
            m_format.sample = Sample::Int24;
            m_format.bitsPerSample = 24;
            break;
        case PA_SAMPLE_S32LE:
            m_format.sample = Sample::Int32;
            m_format.bitsPerSample = 32;
            break;
        default:
            return false;
        }
        if (spec.rate < 1 || spec.channels < 1)
            return false;
        m_format.channels = spec.channels;
        m_format.samplesPerSecond = static_cast<int>(spec.rate);
        m_format.blockAlign = static_cast<int>(pa_frame_size(&spec));
        return true;
    }

    pa_mainloop* m_loop;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    LoopbackFormat m_format;
    std::string m_defaultSink;
    bool m_defaultChanged = false;
    QString m_error;
};

}  // namespace

std::unique_ptr<LoopbackStream> openLoopbackStream(QString* error)
{
    auto stream = std::make_unique<PulseLoopbackStream>();
    if (!stream->open(error))
        return nullptr;
    return stream;
}

}  // namespace platform
