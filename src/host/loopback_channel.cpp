#include "host/loopback_channel.h"

#include "base/diagnostics.h"
#include "host/loopback_resampler.h"
#include "platform/loopback_audio.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>

namespace host {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxTries = 3;
constexpr auto kRetryDelay = 500ms;
constexpr auto kPollInterval = 10ms;

QByteArray littleEndianBytes(const std::vector<std::int16_t>& samples)
{
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[static_cast<qsizetype>(2 * i)] = static_cast<char>(value & 0xFF);
        bytes[static_cast<qsizetype>(2 * i + 1)] = static_cast<char>(value >> 8);
    }
    return bytes;
}

}  // namespace

LoopbackChannel::LoopbackChannel(channel::BinaryMessenger& messenger, StreamOpener openStream,
                                 std::shared_ptr<CaptureClock> clock)
    : m_channel(messenger, QString::fromLatin1(kChannelName))
    , m_openStream(openStream ? std::move(openStream) : StreamOpener(platform::openLoopbackStream))
    , m_clock(std::move(clock))
{
    m_channel.setStreamHandler([this](const channel::Value&, channel::EventSink sink) { listen(std::move(sink)); },
                               [this](const channel::Value&) {
                                   stopLoopbackCapture();
                                   m_sink.reset();
                               });
}

LoopbackChannel::~LoopbackChannel()
{
    m_channel.setStreamHandler({});
    stopLoopbackCapture();
}

void LoopbackChannel::listen(channel::EventSink sink)
{
    stopLoopbackCapture();
    m_sink = std::move(sink);
    m_running = true;
    try {
        m_thread = std::thread([this] { captureLoop(); });
    } catch (const std::system_error& e) {
        m_running = false;
        base::logDiagnostic(QStringLiteral("loopback: no capture thread: %1").arg(QString::fromLocal8Bit(e.what())));
        m_sink->error(QStringLiteral("loopback"), QStringLiteral("capture thread"));
    }
}

void LoopbackChannel::stopLoopbackCapture()
{
    {
        const std::lock_guard lock(m_mutex);
        m_running = false;
    }
    m_stopped.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    const std::lock_guard lock(m_mutex);
    m_queue.clear();
    m_deliveryError.clear();
}

void LoopbackChannel::flushLoopbackChunks()
{
    std::deque<std::vector<std::int16_t>> chunks;
    QString error;
    {
        const std::lock_guard lock(m_mutex);
        chunks.swap(m_queue);
        error.swap(m_deliveryError);
    }
    if (!m_sink)
        return;
    for (const std::vector<std::int16_t>& chunk : chunks)
        m_sink->success(channel::Value(littleEndianBytes(chunk)));
    if (!error.isEmpty())
        m_sink->error(QStringLiteral("loopback"), error);
}

void LoopbackChannel::pause(std::chrono::milliseconds duration)
{
    if (m_clock && m_clock->pass(duration))
        return;
    std::unique_lock lock(m_mutex);
    if (m_clock)
        m_stopped.wait(lock, [this] { return !m_running; });
    else
        m_stopped.wait_for(lock, duration, [this] { return !m_running; });
}

std::chrono::steady_clock::time_point LoopbackChannel::captureNow() const
{
    return m_clock ? m_clock->now() : std::chrono::steady_clock::now();
}

void LoopbackChannel::captureLoop()
{
    int failures = 0;
    while (m_running) {
        if (loopbackCaptureSession()) {
            failures = 0;
            continue;
        }
        if (failures == kMaxTries - 1) {
            {
                const std::lock_guard lock(m_mutex);
                m_deliveryError = m_lastError;
            }
            QMetaObject::invokeMethod(this, [this] { flushLoopbackChunks(); }, Qt::QueuedConnection);
            return;
        }
        pause(kRetryDelay);
        ++failures;
    }
}

bool LoopbackChannel::loopbackCaptureSession()
{
    QString error;
    std::unique_ptr<platform::LoopbackStream> stream = m_openStream(&error);
    if (!stream) {
        m_lastError = error;
        return false;
    }
    const platform::LoopbackFormat format = stream->format();
    const double rate = format.samplesPerSecond;
    LoopbackResampler resampler(format.samplesPerSecond);
    std::vector<std::int16_t> pending;
    const auto start = captureNow();
    double framesSeen = 0;
    bool failed = false;

    while (m_running) {
        bool restart = false;
        bool readAny = false;
        for (;;) {
            platform::LoopbackPacket packet = stream->nextPacket();
            if (packet.status == platform::LoopbackPacket::Status::Empty)
                break;
            if (packet.status == platform::LoopbackPacket::Status::DeviceChanged) {
                restart = true;
                break;
            }
            if (packet.status == platform::LoopbackPacket::Status::Failed) {
                m_lastError = stream->error();
                failed = true;
                break;
            }
            readAny = true;
            const std::vector<float> mono = packet.silent ? std::vector<float>(packet.frames)
                                                          : mixToMono(packet.bytes.data(), packet.frames, format);
            resampler.resampleTo16k(mono.data(), mono.size(), pending);
            framesSeen += static_cast<double>(packet.frames);
        }
        if (restart || failed)
            break;
        if (!readAny) {
            // A device that plays nothing may deliver nothing: fill the time with silence, so
            // the stream stays continuous, between 50 and 200 ms behind, 5 s at most at once.
            const double elapsed = std::chrono::duration<double>(captureNow() - start).count();
            const double missing = elapsed * rate - framesSeen;
            if (missing > 0.2 * rate) {
                const auto frames = static_cast<std::size_t>(std::min(5 * rate, missing - 0.05 * rate));
                const std::vector<float> silence(frames);
                resampler.resampleTo16k(silence.data(), silence.size(), pending);
                framesSeen += static_cast<double>(frames);
            }
        }
        queueLoopbackChunks(pending, false);
        pause(kPollInterval);
    }
    queueLoopbackChunks(pending, true);
    return !failed;
}

void LoopbackChannel::queueLoopbackChunks(std::vector<std::int16_t>& pending, bool final)
{
    while (pending.size() >= kChunkSamples || (final && !pending.empty())) {
        const auto size = static_cast<std::ptrdiff_t>(std::min(kChunkSamples, pending.size()));
        std::vector<std::int16_t> chunk(pending.begin(), pending.begin() + size);
        pending.erase(pending.begin(), pending.begin() + size);
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(chunk));
        }
        QMetaObject::invokeMethod(this, [this] { flushLoopbackChunks(); }, Qt::QueuedConnection);
    }
}

}  // namespace host
