#pragma once

#include "base/future.h"
#include "base/json.h"
#include "base/task.h"
#include "session/monitor_event_record.h"
#include "monitor/model_service.h"
#include "monitor/speech_pipeline.h"
#include "monitor/speech_worker.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace session {
struct SessionDescriptor;
}

namespace monitor {
class AudioMonitor;
class MonitorStatus;
}  // namespace monitor

namespace controller {

class SessionController;
struct SessionServices;

// What the session's sound evidence talks to. Empty hooks take the real ones.
struct SpeechServices {
    // Starts the microphone pipeline. Default: monitor::startSpeechPipeline with the
    // real services and the host's loopback channel.
    std::function<base::Future<monitor::SpeechPipelineStart>(bool speech, bool typing,
                                                             std::optional<monitor::PrewarmedWorker> prewarmed)>
        startPipeline;
    // The speech worker prepared for this descriptor, taken once. Default: none.
    std::function<std::optional<monitor::PrewarmedWorker>(const session::SessionDescriptor&)> takePrewarmedWorker;
    // The session's running local model, when it has one. Default: the
    // controller's, while its AI mark is set.
    std::function<std::optional<monitor::ModelClient>(SessionController&)> modelClient;
    // Asks the model what a transcript is about. Default: judgeTranscript.
    std::function<base::Future<QString>(monitor::ModelClient, QStringList keywords, QString transcript)> judge;
};

// The session controller's side of the microphone and the speakers: attaches the
// speech pipeline, records its status and turns each speech segment and each
// typing sound into evidence. One per session; loop thread only.
class SpeechEvidence {
public:
    explicit SpeechEvidence(SpeechServices services = {});
    ~SpeechEvidence();
    SpeechEvidence(const SpeechEvidence&) = delete;
    SpeechEvidence& operator=(const SpeechEvidence&) = delete;

    // Starts the pipeline for the controller's descriptor, keeps its monitor and
    // queues the "mic_status" event; a start that raises is recorded as
    // "start_failed". Completes when the start has; never fails.
    base::Future<void> attachMicrophoneMonitor(SessionController& controller);
    // Stops the audio monitor (its worker first transcribes what it holds), then
    // cancels the subscriptions.
    base::Future<void> stopAudioMonitor(SessionController& controller);

    // The steps the serial task queue runs for the worker's messages.
    base::Task<void> onSpeechSegment(SessionController& controller, monitor::SpeechSegment segment);
    base::Task<void> onKeyboardSound(SessionController& controller, monitor::TypingSound sound);

    std::shared_ptr<monitor::AudioMonitor> audioMonitor() const;

private:
    base::Task<void> writeSpeechEvent(SessionController& controller, monitor::SpeechSegment segment,
                                      session::Severity severity, base::Json data);
    base::Task<void> stopMonitor(std::shared_ptr<monitor::AudioMonitor> monitor);
    double speakerActivityOf(std::int64_t startMs, std::int64_t endMs) const;

    SpeechServices m_services;
    std::unique_ptr<monitor::MonitorStatus> m_status;
};

// Fills the session's microphone hooks (attachMicrophoneMonitor,
// stopAudioMonitor) with one SpeechEvidence over `speech`.
void useSpeechEvidence(SessionServices& services, SpeechServices speech = {});

// The clip of a segment in the folder "audio": its ADPCM WAV and its transcript.
struct SpeechClip {
    std::vector<session::EvidenceFileEntry> files;
    int rate = 16000;
};
base::Task<SpeechClip> writeSpeechClip(SessionController& controller, monitor::SpeechSegment segment, bool flagged);

// Which of "answers", "topic" and "unrelated" describes the transcript, for a
// session about `keywords`. Fails when the model's answer is none of them.
base::Task<QString> judgeTranscript(monitor::ModelClient client, QStringList keywords, QString transcript);

// {text, lang, seconds, speakerActivity} of a "speech" event.
base::Json speechBaseData(const monitor::SpeechSegment& segment, double speakerActivity);

}  // namespace controller
