#include "monitor/monitor_status.h"

#include "base/errors.h"

namespace monitor {

namespace {

base::Json startFailed(const std::exception_ptr& error)
{
    return base::Json{{"enabled", false}, {"reason", "start_failed"}, {"error", base::errorMessage(error).toStdString()}};
}

}  // namespace

base::Json micStatusData(const base::Future<SpeechPipelineStart>& start)
{
    if (start.hasError())
        return startFailed(start.error());
    return start.result().status;
}

base::Json modelLoadedData(const ModelLoaded& loaded)
{
    return base::Json{{"loaded", loaded.model.toStdString()}, {"ms", loaded.ms}};
}

base::Json monitorLimitedData(const AudioStatusEvent& event)
{
    base::Json data{{"part", event.part.toStdString()}, {"state", event.state.toStdString()}};
    if (event.detail)
        data["detail"] = event.detail->toStdString();
    return data;
}

base::Json localModelExitData(int exitCode)
{
    return base::Json{{"part", "local_model"}, {"state", "lost"}, {"detail", "exit " + std::to_string(exitCode)}};
}

struct MonitorStatus::State {
    MonitorStatusHooks hooks;
    bool detached = false;
    std::shared_ptr<AudioMonitor> monitor;
    Broadcast<AudioStatusEvent>::ListenerId statusListener = 0;
    Broadcast<WorkerMessage>::ListenerId messageListener = 0;
    Broadcast<ModelLoaded>::ListenerId loadedListener = 0;

    void queueEvent(QString kind, session::Severity severity, base::Json data, bool onlyWhileRunning)
    {
        // The step may run after this state is gone: it holds its own hooks.
        hooks.runSerially([append = hooks.append, running = hooks.monitoringRunning, kind = std::move(kind), severity,
                           data = std::move(data), onlyWhileRunning] {
            if (onlyWhileRunning && !running())
                return base::Future<void>::ready();
            return append(session::newMonitorEvent(kind, severity, data));
        });
    }
};

MonitorStatus::MonitorStatus(MonitorStatusHooks hooks)
    : m_state(std::make_shared<State>())
{
    m_state->hooks = std::move(hooks);
}

MonitorStatus::~MonitorStatus()
{
    detach();
}

void MonitorStatus::followPipelineStart(base::Future<SpeechPipelineStart> start)
{
    start.then([weak = std::weak_ptr<State>(m_state), start] {
        auto state = weak.lock();
        if (!state || state->detached)
            return;
        if (!start.hasError() && start.result().monitor) {
            state->monitor = start.result().monitor;
            AudioMonitor& monitor = *state->monitor;
            State* raw = state.get();
            state->statusListener = monitor.statusEvents().listen([raw](const AudioStatusEvent& event) {
                raw->queueEvent(QStringLiteral("monitor_limited"), session::Severity::Context,
                                monitorLimitedData(event), true);
            });
            state->messageListener = monitor.speechWorker().messages().listen([raw](const WorkerMessage& message) {
                if (const auto* speech = std::get_if<SpeechSegment>(&message)) {
                    raw->hooks.runSerially([step = raw->hooks.speechStep, segment = *speech] { return step(segment); });
                } else if (const auto* typing = std::get_if<TypingSound>(&message)) {
                    raw->hooks.runSerially([step = raw->hooks.typingStep, sound = *typing] { return step(sound); });
                }
            });
            state->loadedListener = monitor.speechWorker().loaded().listen([raw](const ModelLoaded& loaded) {
                raw->queueEvent(QStringLiteral("mic_status"), session::Severity::Info, modelLoadedData(loaded), false);
            });
        }
        state->queueEvent(QStringLiteral("mic_status"), session::Severity::Info, micStatusData(start), false);
        if (state->hooks.refreshView)
            state->hooks.refreshView();
    });
}

void MonitorStatus::detach()
{
    if (m_state->detached)
        return;
    m_state->detached = true;
    if (m_state->monitor) {
        m_state->monitor->statusEvents().cancel(m_state->statusListener);
        m_state->monitor->speechWorker().messages().cancel(m_state->messageListener);
        m_state->monitor->speechWorker().loaded().cancel(m_state->loadedListener);
    }
}

std::shared_ptr<AudioMonitor> MonitorStatus::audioMonitor() const
{
    return m_state->monitor;
}

}  // namespace monitor
