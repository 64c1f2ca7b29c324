#pragma once

#include "base/future.h"
#include "monitor/model_service.h"
#include "monitor/speech_pipeline.h"
#include "session/session_descriptor.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ui {

// A started speech worker as the pre-warm keeps it until a session takes it.
class PrewarmedSpeechWorker {
public:
    virtual ~PrewarmedSpeechWorker() = default;
    // Stops the worker; never fails.
    virtual base::Future<void> stop() = 0;
};

using ModelStart = base::Future<monitor::ModelServiceStart>;
// Null: no worker (no speech model files, or the start failed).
using SpeechStart = base::Future<std::shared_ptr<PrewarmedSpeechWorker>>;

// How the pre-warm starts and stops the services; tests give their own.
struct PrewarmServices {
    // Default: monitor::startModelService with its default settings.
    std::function<ModelStart()> startModel;
    // Default: monitor::stopModelService.
    std::function<base::Future<void>(monitor::ModelClient)> stopModel;
    // Locates the speech model files and starts a worker for the two flags;
    // a failure counts as no worker. Default: startPrewarmedSpeechWorker.
    std::function<SpeechStart(bool speechDetection, bool keyboardSoundDetection)> startSpeech;
};
void setPrewarmServices(PrewarmServices services);

// Starts the local model service, and the speech worker when the descriptor
// listens, for the session that `owner` has loaded, unless pre-warming is off
// (the application did not start normally). A pre-warm for the same session
// and flags is kept and passes to `owner`; another is released first, and the
// new starts wait for that release, so two model servers never run together.
void prewarmFor(const session::SessionDescriptor& descriptor, const void* owner);

// Stops what the current pre-warm started and forgets it. Completes when
// both stops have ended; never fails.
base::Future<void> releasePrewarm();
// releasePrewarm when the current pre-warm belongs to `owner`.
base::Future<void> releasePrewarmOwnedBy(const void* owner);

// The pending starts, for the session controller: taken out of the pre-warm
// when it was made for this session and flags, else none. What is taken is
// the taker's to stop.
std::optional<ModelStart> takePrewarmedModel(const session::SessionDescriptor& descriptor);
std::optional<SpeechStart> takePrewarmedSpeech(const session::SessionDescriptor& descriptor);

// The model start a session takes over: the pre-warmed one made for this
// session and its flags, else a start of its own with the default settings
// (once the last release has stopped what it had, so that two model servers
// never run side by side).
ModelStart takeOrStartModel(const session::SessionDescriptor& descriptor);

// The real speech worker start: the models that `locateModels` finds (default:
// beside the program), the machine's speech thread count; no worker when the
// models are missing or the start fails.
SpeechStart startPrewarmedSpeechWorker(bool speechDetection, bool keyboardSoundDetection,
                                       std::function<std::optional<monitor::SpeechModelFiles>()> locateModels = {},
                                       monitor::SpeechWorkerOptions options = {});

// takePrewarmedSpeech as the speech pipeline takes it: the worker that the
// pre-warm started for this session, or none.
std::optional<monitor::PrewarmedWorker> takePrewarmedSpeechWorker(const session::SessionDescriptor& descriptor);

// The completion of the last release (ready when there was none).
base::Future<void> lastPrewarmRelease();

// What the pre-warm holds now (tests and the join screen).
struct PrewarmView {
    const void* owner = nullptr;
    QString sessionId;
    bool hasModelStart = false;
    bool hasSpeechStart = false;
};
std::optional<PrewarmView> currentPrewarm();

// Forgets the pre-warm without stopping anything (tests).
void resetPrewarm();

}  // namespace ui
