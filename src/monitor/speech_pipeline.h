#pragma once

#include "base/future.h"
#include "base/json.h"
#include "monitor/speech_worker_process.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class MicrophoneRecorder;
}

namespace monitor {

class AudioMonitor;
class LoopbackSource;

// The running monitor (none when the pipeline did not start) and the microphone
// status to record: {enabled, speech, typing[, prewarmed]} or {enabled: false,
// reason[, error]}.
struct SpeechPipelineStart {
    std::shared_ptr<AudioMonitor> monitor;
    base::Json status = base::Json::object();
};

// True for an existing file or directory; throws base::FileSystemError when the
// system cannot tell.
bool pathExists(const QString& path);

// The speech model files below `programFolder`/data/speech, or none when the
// voice-activity model or the recogniser (its encoder and merged decoder) is
// missing. The tagger's path is where it would lie, whether or not it is there.
std::optional<SpeechModelFiles> locateSpeechModels(const QString& programFolder);
std::optional<SpeechModelFiles> locateSpeechModels();

using PrewarmedWorker = base::Future<std::shared_ptr<SpeechWorker>>;

// What the pipeline start uses; the defaults are the real ones.
struct SpeechPipelineServices {
    std::function<std::optional<SpeechModelFiles>()> locateModels;
    std::function<std::shared_ptr<platform::MicrophoneRecorder>()> newRecorder;
    std::function<base::Future<std::shared_ptr<SpeechWorker>>(SpeechModelFiles, bool speech, int threads,
                                                              bool typing)>
        spawnWorker;
    std::function<int()> speechThreads;
    std::shared_ptr<LoopbackSource> loopback;
};

// The real services, with the host's loopback source.
SpeechPipelineServices defaultSpeechPipelineServices(std::shared_ptr<LoopbackSource> loopback);

// Finds the models, makes a recorder, asks for the microphone, takes the prewarmed
// worker or spawns one, and starts an AudioMonitor on them. Every start failure is a
// status, never an error, except a file-system error while looking for the models.
// A prewarmed worker that is not used is stopped; after a failure nothing runs.
base::Future<SpeechPipelineStart> startSpeechPipeline(bool speech, bool typing,
                                                      std::optional<PrewarmedWorker> prewarmed,
                                                      SpeechPipelineServices services);

}  // namespace monitor
