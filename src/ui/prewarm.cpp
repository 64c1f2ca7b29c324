#include "ui/prewarm.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/task.h"
#include "core/app_state.h"
#include "core/machine_tier.h"
#include "monitor/speech_worker_process.h"

namespace ui {
namespace {

struct PrewarmRecord {
    const void* owner = nullptr;
    QString sessionId;
    bool speechDetection = false;
    bool keyboardSoundDetection = false;
    std::optional<ModelStart> model;
    std::optional<SpeechStart> speech;
};

struct PrewarmState {
    PrewarmServices services;
    std::optional<PrewarmRecord> record;
    base::Future<void> lastRelease = base::Future<void>::ready();
};

PrewarmState& state()
{
    static PrewarmState* instance = new PrewarmState;
    return *instance;
}

PrewarmServices effectiveServices()
{
    PrewarmServices services = state().services;
    if (!services.startModel)
        services.startModel = [] { return ModelStart(monitor::startModelService()); };
    if (!services.stopModel)
        services.stopModel = [](monitor::ModelClient client) {
            return base::Future<void>(monitor::stopModelService(std::move(client)));
        };
    if (!services.startSpeech)
        services.startSpeech = [](bool speech, bool keyboardSound) {
            return startPrewarmedSpeechWorker(speech, keyboardSound);
        };
    return services;
}

bool matches(const PrewarmRecord& record, const session::SessionDescriptor& descriptor)
{
    return record.sessionId == descriptor.sessionId && record.speechDetection == descriptor.speechDetection
           && record.keyboardSoundDetection == descriptor.keyboardSoundDetection;
}

base::Task<void> stopModelWhenStarted(ModelStart start, PrewarmServices services)
{
    try {
        const monitor::ModelServiceStart started = co_await start;
        if (started.client) {
            base::Future<void> stopping = services.stopModel(*started.client);
            co_await stopping;
        }
    } catch (const std::exception&) {
        // A start or stop that failed leaves nothing to stop.
    }
}

base::Task<void> stopSpeechWhenStarted(SpeechStart start)
{
    try {
        const std::shared_ptr<PrewarmedSpeechWorker> worker = co_await start;
        if (worker) {
            base::Future<void> stopping = worker->stop();
            co_await stopping;
        }
    } catch (const std::exception&) {
        // A failed start is no worker.
    }
}

base::Task<void> releaseRecord(PrewarmRecord record, PrewarmServices services)
{
    std::optional<base::Future<void>> modelStop;
    std::optional<base::Future<void>> speechStop;
    if (record.model)
        modelStop = stopModelWhenStarted(*record.model, services);
    if (record.speech)
        speechStop = stopSpeechWhenStarted(*record.speech);
    if (modelStop)
        co_await *modelStop;
    if (speechStop)
        co_await *speechStop;
}

base::Task<monitor::ModelServiceStart> startModelAfter(base::Future<void> release, PrewarmServices services)
{
    co_await release;
    ModelStart start = services.startModel();
    co_return co_await start;
}

base::Task<std::shared_ptr<PrewarmedSpeechWorker>> startSpeechAfter(base::Future<void> release,
                                                                     PrewarmServices services, bool speech,
                                                                     bool keyboardSound)
{
    co_await release;
    try {
        SpeechStart start = services.startSpeech(speech, keyboardSound);
        co_return co_await start;
    } catch (const std::exception&) {
        co_return nullptr;
    }
}

// A worker the pre-warm started, until a session takes it or the pre-warm stops it.
class PrewarmedPipelineWorker final : public PrewarmedSpeechWorker {
public:
    explicit PrewarmedPipelineWorker(std::shared_ptr<monitor::SpeechWorker> worker)
        : m_worker(std::move(worker))
    {
    }
    base::Future<void> stop() override { return monitor::stopSpeechWorker(m_worker); }
    const std::shared_ptr<monitor::SpeechWorker>& worker() const { return m_worker; }

private:
    std::shared_ptr<monitor::SpeechWorker> m_worker;
};

base::Task<std::shared_ptr<PrewarmedSpeechWorker>> spawnPrewarmed(
    bool speech, bool keyboardSound, std::function<std::optional<monitor::SpeechModelFiles>()> locateModels,
    monitor::SpeechWorkerOptions options)
{
    std::optional<monitor::SpeechModelFiles> files;
    try {
        files = locateModels ? locateModels() : monitor::locateSpeechModels();
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("pre-warm: speech models: ") + base::errorMessage(error));
    }
    if (!files)
        co_return nullptr;
    try {
        base::Future<std::shared_ptr<monitor::SpeechWorker>> spawning =
            monitor::spawnSpeechWorker(*files, speech, core::speechThreadCount(), keyboardSound, std::move(options));
        std::shared_ptr<monitor::SpeechWorker> worker = co_await spawning;
        co_return std::make_shared<PrewarmedPipelineWorker>(std::move(worker));
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("pre-warm: speech worker: ") + base::errorMessage(error));
        co_return nullptr;
    }
}

// What the pipeline gets of a taken start: the worker, or none.
base::Task<std::shared_ptr<monitor::SpeechWorker>> workerOf(SpeechStart start)
{
    std::shared_ptr<PrewarmedSpeechWorker> prewarmed;
    try {
        prewarmed = co_await start;
    } catch (const std::exception&) {
        co_return nullptr;
    }
    if (const auto* pipeline = dynamic_cast<const PrewarmedPipelineWorker*>(prewarmed.get()))
        co_return pipeline->worker();
    // Only workers of the real start can run a pipeline; any other is let go.
    if (prewarmed) {
        base::Future<void> stopping = prewarmed->stop();
        co_await stopping;
    }
    co_return nullptr;
}

}  // namespace

SpeechStart startPrewarmedSpeechWorker(bool speechDetection, bool keyboardSoundDetection,
                                       std::function<std::optional<monitor::SpeechModelFiles>()> locateModels,
                                       monitor::SpeechWorkerOptions options)
{
    return spawnPrewarmed(speechDetection, keyboardSoundDetection, std::move(locateModels), std::move(options));
}

std::optional<monitor::PrewarmedWorker> takePrewarmedSpeechWorker(const session::SessionDescriptor& descriptor)
{
    std::optional<SpeechStart> taken = takePrewarmedSpeech(descriptor);
    if (!taken)
        return std::nullopt;
    return monitor::PrewarmedWorker(workerOf(std::move(*taken)));
}

void setPrewarmServices(PrewarmServices services)
{
    state().services = std::move(services);
}

void prewarmFor(const session::SessionDescriptor& descriptor, const void* owner)
{
    if (!core::appState().appStarted)
        return;
    PrewarmState& prewarm = state();
    if (prewarm.record && matches(*prewarm.record, descriptor)) {
        prewarm.record->owner = owner;
        return;
    }
    const base::Future<void> release = releasePrewarm();
    const PrewarmServices services = effectiveServices();
    PrewarmRecord record;
    record.owner = owner;
    record.sessionId = descriptor.sessionId;
    record.speechDetection = descriptor.speechDetection;
    record.keyboardSoundDetection = descriptor.keyboardSoundDetection;
    record.model = ModelStart(startModelAfter(release, services));
    if ((descriptor.speechDetection || descriptor.keyboardSoundDetection) && services.startSpeech)
        record.speech = SpeechStart(startSpeechAfter(release, services, descriptor.speechDetection,
                                                     descriptor.keyboardSoundDetection));
    prewarm.record = std::move(record);
}

base::Future<void> releasePrewarm()
{
    PrewarmState& prewarm = state();
    std::optional<PrewarmRecord> record = std::move(prewarm.record);
    prewarm.record.reset();
    if (!record)
        return prewarm.lastRelease;
    prewarm.lastRelease = releaseRecord(std::move(*record), effectiveServices());
    return prewarm.lastRelease;
}

base::Future<void> releasePrewarmOwnedBy(const void* owner)
{
    PrewarmState& prewarm = state();
    if (!prewarm.record || prewarm.record->owner != owner)
        return base::Future<void>::ready();
    return releasePrewarm();
}

std::optional<ModelStart> takePrewarmedModel(const session::SessionDescriptor& descriptor)
{
    PrewarmState& prewarm = state();
    if (!prewarm.record || !matches(*prewarm.record, descriptor))
        return std::nullopt;
    std::optional<ModelStart> taken = std::move(prewarm.record->model);
    prewarm.record->model.reset();
    return taken;
}

std::optional<SpeechStart> takePrewarmedSpeech(const session::SessionDescriptor& descriptor)
{
    PrewarmState& prewarm = state();
    if (!prewarm.record || !matches(*prewarm.record, descriptor))
        return std::nullopt;
    std::optional<SpeechStart> taken = std::move(prewarm.record->speech);
    prewarm.record->speech.reset();
    return taken;
}

ModelStart takeOrStartModel(const session::SessionDescriptor& descriptor)
{
    if (std::optional<ModelStart> taken = takePrewarmedModel(descriptor))
        return *taken;
    return startModelAfter(lastPrewarmRelease(), effectiveServices());
}

base::Future<void> lastPrewarmRelease()
{
    return state().lastRelease;
}

std::optional<PrewarmView> currentPrewarm()
{
    const PrewarmState& prewarm = state();
    if (!prewarm.record)
        return std::nullopt;
    return PrewarmView{prewarm.record->owner, prewarm.record->sessionId, prewarm.record->model.has_value(),
                       prewarm.record->speech.has_value()};
}

void resetPrewarm()
{
    PrewarmState& prewarm = state();
    prewarm.record.reset();
    prewarm.lastRelease = base::Future<void>::ready();
    prewarm.services = {};
}

}  // namespace ui
