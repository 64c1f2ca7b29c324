#include "monitor/speech_pipeline_check.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/task.h"
#include "core/reason_codes.h"
#include "core/ui_text.h"
#include "monitor/audio_monitor.h"

namespace monitor {

struct MicrophoneTest::State {
    StartPipeline startPipeline;
    std::function<bool()> screenShown;
    std::function<void()> redraw;
    MicrophoneRowStatus status = MicrophoneRowStatus::Waiting;
    QString message;
    QStringList texts;
    int typingCount = 0;
    std::shared_ptr<AudioMonitor> monitor;
    Broadcast<WorkerMessage>::ListenerId messageListener = 0;
    std::optional<base::TimerId> timer;
    int secondsLeft = 0;

    bool shown() const { return screenShown(); }
    void changed()
    {
        if (redraw)
            redraw();
    }
};

namespace {

using State = MicrophoneTest::State;

void stopTest(const std::shared_ptr<State>& state)
{
    if (state->timer) {
        base::currentLoop().cancelTimer(*state->timer);
        state->timer.reset();
    }
    if (auto monitor = std::exchange(state->monitor, nullptr)) {
        monitor->speechWorker().messages().cancel(state->messageListener);
        base::unawaited(monitor->stopAudioMonitor(), QStringLiteral("microphone test"));
    }
}

void scheduleTick(const std::shared_ptr<State>& state)
{
    state->timer = base::currentLoop().startTimer(std::chrono::seconds(1), [weak = std::weak_ptr<State>(state)] {
        auto held = weak.lock();
        if (!held)
            return;
        held->timer.reset();
        if (!held->shown())
            return;
        --held->secondsLeft;
        if (held->secondsLeft < 1) {
            stopTest(held);
            if (held->texts.isEmpty()) {
                held->status = MicrophoneRowStatus::Warn;
                held->message = core::uiText(
                    QStringLiteral("No speech was detected. Check the microphone and try again, speaking a little louder."),
                    QStringLiteral("未检测到说话。请检查麦克风，并提高音量后重试。"));
            } else {
                held->status = MicrophoneRowStatus::Ok;
                held->message = core::uiText(QStringLiteral("Speech is detected and transcribed."),
                                             QStringLiteral("可以检测到说话并转写为文字。"));
            }
        } else {
            scheduleTick(held);
        }
        held->changed();
    });
}

base::Task<void> runTest(std::shared_ptr<State> state)
{
    state->texts.clear();
    state->typingCount = 0;
    state->status = MicrophoneRowStatus::Running;
    state->message.clear();
    state->changed();
    auto starting = state->startPipeline();
    SpeechPipelineStart start;
    try {
        start = co_await starting;
    } catch (const std::exception& error) {
        start.status = base::Json{{"enabled", false}, {"reason", "start_failed"},
                                  {"error", base::errorMessage(error).toStdString()}};
    }
    if (!state->shown()) {
        if (start.monitor)
            base::unawaited(start.monitor->stopAudioMonitor(), QStringLiteral("microphone test"));
        co_return;
    }
    if (start.monitor) {
        state->monitor = start.monitor;
        State* raw = state.get();
        state->messageListener = start.monitor->speechWorker().messages().listen([raw](const WorkerMessage& message) {
            if (!raw->shown())
                return;
            if (const auto* speech = std::get_if<SpeechSegment>(&message)) {
                const QString text = speech->text.trimmed();
                if (text.isEmpty())
                    return;
                raw->texts.append(text);
            } else {
                ++raw->typingCount;
            }
            raw->changed();
        });
        state->secondsLeft = MicrophoneTest::kSeconds;
        scheduleTick(state);
    } else {
        std::optional<QString> reason;
        if (auto found = start.status.find("reason"); found != start.status.end() && found->is_string())
            reason = QString::fromStdString(found->get<std::string>());
        const QString label = core::reasonLabel(reason, core::uiLanguage());
        state->status = MicrophoneRowStatus::Fail;
        state->message = core::uiText(
            QStringLiteral("The microphone could not be used (") + label
                + QStringLiteral("). Check the microphone in your desktop’s sound settings."),
            QStringLiteral("无法使用麦克风（") + label + QStringLiteral("）。请在桌面的声音设置中检查麦克风。"));
    }
    state->changed();
}

}  // namespace

MicrophoneTest::MicrophoneTest(StartPipeline startPipeline, std::function<bool()> screenShown,
                               std::function<void()> redraw)
    : m_state(std::make_shared<State>())
{
    m_state->startPipeline = std::move(startPipeline);
    m_state->screenShown = std::move(screenShown);
    m_state->redraw = std::move(redraw);
}

MicrophoneTest::~MicrophoneTest()
{
    stopTest(m_state);
}

base::Future<void> MicrophoneTest::startMicrophoneTest()
{
    if (!canStart())
        return base::Future<void>::ready();
    return runTest(m_state);
}

void MicrophoneTest::stopMicrophoneTest()
{
    stopTest(m_state);
}

MicrophoneRowStatus MicrophoneTest::status() const
{
    return m_state->status;
}

QString MicrophoneTest::message() const
{
    return m_state->message;
}

QStringList MicrophoneTest::texts() const
{
    return m_state->texts;
}

int MicrophoneTest::typingCount() const
{
    return m_state->typingCount;
}

int MicrophoneTest::secondsLeft() const
{
    return m_state->secondsLeft;
}

bool MicrophoneTest::canStart() const
{
    return !m_state->monitor && m_state->status != MicrophoneRowStatus::Running;
}

}  // namespace monitor
