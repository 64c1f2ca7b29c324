#include "monitor/speech_pipeline.h"

#include "base/errors.h"
#include "base/task.h"
#include "core/data_folders.h"
#include "core/machine_tier.h"
#include "monitor/audio_monitor.h"
#include "monitor/speech_engine_runtime.h"
#include "platform/files.h"
#include "platform/microphone.h"

#include <QDir>
#include <QFile>


#include <cerrno>
#include <utility>

namespace monitor {

namespace {

const char kRecognizerFolderName[] = "moonshine-tiny-en";
const char kTaggerFolderName[] = "tagging-ced-small";

std::optional<QString> firstExisting(const QString& root, const QString& folder, const QString& file)
{
    // One candidate per root, and one root.
    const QString candidate = file.isEmpty() ? QDir(root).filePath(folder) : QDir(root).filePath(folder + '/' + file);
    if (pathExists(candidate))
        return candidate;
    return std::nullopt;
}

base::Json failedStatus(const char* reason)
{
    return base::Json{{"enabled", false}, {"reason", reason}};
}

base::Task<void> stopQuietly(std::shared_ptr<SpeechWorker> worker)
{
    if (worker) {
        auto stopped = stopSpeechWorker(worker);
        co_await stopped;
    }
}

void disposeQuietly(const std::shared_ptr<platform::MicrophoneRecorder>& recorder)
{
    try {
        recorder->dispose();
    } catch (const std::exception&) {
        // Only a failed start disposes here; that failure is the one reported.
    }
}

base::Task<SpeechPipelineStart> start(bool speech, bool typing, std::optional<PrewarmedWorker> prewarmed,
                                      SpeechPipelineServices services)
{
    std::shared_ptr<SpeechWorker> prewarmedWorker;
    if (prewarmed) {
        try {
            auto ready = *prewarmed;
            prewarmedWorker = co_await ready;
        } catch (const std::exception&) {
            prewarmedWorker = nullptr;
        }
        // One that ended while it waited is no use: a fresh one is spawned.
        if (prewarmedWorker && !prewarmedWorker->isRunning()) {
            auto stopped = stopQuietly(std::exchange(prewarmedWorker, nullptr));
            co_await stopped;
        }
    }

    std::optional<SpeechModelFiles> files;
    std::exception_ptr lookupError;
    try {
        files = services.locateModels();
    } catch (...) {
        lookupError = std::current_exception();
    }
    if (lookupError) {
        auto stopped = stopQuietly(prewarmedWorker);
        co_await stopped;
        std::rethrow_exception(lookupError);
    }
    if (!files) {
        auto stopped = stopQuietly(prewarmedWorker);
        co_await stopped;
        co_return SpeechPipelineStart{nullptr, failedStatus("missing_files")};
    }

    std::shared_ptr<platform::MicrophoneRecorder> recorder;
    std::optional<QString> recorderFailure;
    try {
        recorder = services.newRecorder();
    } catch (const std::exception& error) {
        recorderFailure = base::errorMessage(error);
    }
    if (recorderFailure) {
        auto stopped = stopQuietly(prewarmedWorker);
        co_await stopped;
        base::Json status = failedStatus("start_failed");
        status["error"] = recorderFailure->toStdString();
        co_return SpeechPipelineStart{nullptr, status};
    }

    std::shared_ptr<SpeechWorker> worker = prewarmedWorker;
    std::optional<QString> failure;
    std::shared_ptr<AudioMonitor> monitor;
    try {
        auto permitted = recorder->hasPermission();
        const bool allowed = co_await permitted;
        if (!allowed) {
            auto stopped = stopQuietly(prewarmedWorker);
            co_await stopped;
            disposeQuietly(recorder);
            co_return SpeechPipelineStart{nullptr, failedStatus("no_permission")};
        }
        if (!worker) {
            auto spawned = services.spawnWorker(*files, speech, services.speechThreads(), typing);
            worker = co_await spawned;
        }
        monitor = std::make_shared<AudioMonitor>(worker, recorder, services.loopback);
        auto started = monitor->startAudioMonitor();
        co_await started;
    } catch (const std::exception& error) {
        failure = base::errorMessage(error);
    }
    if (failure) {
        monitor.reset();
        auto stopped = stopQuietly(worker);
        co_await stopped;
        try {
            auto recorderStopped = recorder->stop();
            co_await recorderStopped;
        } catch (const std::exception&) {
            // The start's own failure is the one reported; the recorder is disposed next either way.
        }
        disposeQuietly(recorder);
        base::Json status = failedStatus("start_failed");
        status["error"] = failure->toStdString();
        co_return SpeechPipelineStart{nullptr, status};
    }
    base::Json status{{"enabled", true}, {"speech", speech}, {"typing", typing}};
    if (prewarmedWorker)
        status["prewarmed"] = true;
    co_return SpeechPipelineStart{monitor, status};
}

}  // namespace

bool pathExists(const QString& path)
{
    return platform::isFileOrFolder(path);
}

std::optional<SpeechModelFiles> locateSpeechModels(const QString& programFolder)
{
    const QString root = QDir(programFolder).filePath(QStringLiteral("data/speech"));
    const auto vad = firstExisting(root, QStringLiteral("vad-silero-v5"), QStringLiteral("silero_vad_v5.onnx"));
    const auto recognizer = firstExisting(root, QString::fromLatin1(kRecognizerFolderName), QString());
    if (!vad || !recognizer)
        return std::nullopt;
    const QDir folder(*recognizer);
    if (!pathExists(folder.filePath(QString::fromLatin1(kRecognizerEncoder)))
        || !pathExists(folder.filePath(QString::fromLatin1(kRecognizerDecoder))))
        return std::nullopt;
    // No typing-sound model ships: the worker is told where it would lie and goes
    // without typing detection when it is not there.
    const QString tagger = QDir(root).filePath(QString::fromLatin1(kTaggerFolderName) + QStringLiteral("/model.onnx"));
    return SpeechModelFiles{*vad, tagger, *recognizer};
}

std::optional<SpeechModelFiles> locateSpeechModels()
{
    return locateSpeechModels(core::programFolder());
}

SpeechPipelineServices defaultSpeechPipelineServices(std::shared_ptr<LoopbackSource> loopback)
{
    SpeechPipelineServices services;
    services.locateModels = [] { return locateSpeechModels(); };
    services.newRecorder = [] { return platform::newMicrophoneRecorder(); };
    services.spawnWorker = [](SpeechModelFiles files, bool speech, int threads, bool typing) {
        return spawnSpeechWorker(std::move(files), speech, threads, typing);
    };
    services.speechThreads = [] { return core::speechThreadCount(); };
    services.loopback = std::move(loopback);
    return services;
}

base::Future<SpeechPipelineStart> startSpeechPipeline(bool speech, bool typing,
                                                      std::optional<PrewarmedWorker> prewarmed,
                                                      SpeechPipelineServices services)
{
    return start(speech, typing, std::move(prewarmed), std::move(services));
}

}  // namespace monitor
