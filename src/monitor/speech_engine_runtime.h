#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace monitor {

// Voice-activity detector settings of the speech engine.
struct VoiceDetectorSettings {
    QString model;  // Silero VAD v5
    float threshold = 0.5f;
    float minSilenceDuration = 0.1f;
    float minSpeechDuration = 0.1f;
    int windowSize = 512;
    float maxSpeechDuration = 60.0f;
    int sampleRate = 16000;
    int threads = 1;
    float bufferSeconds = 60.0f;
};

// A native voice-activity detector fed in 512-sample windows.
class VoiceDetector {
public:
    virtual ~VoiceDetector() = default;
    virtual void acceptWaveform(const float* samples, int count) = 0;
    // Whether the detector hears speech now.
    virtual bool detected() = 0;
    // Drops the detector's own finished segments; the engine cuts its own.
    virtual void discardSegments() = 0;
};

// The recogniser folder's files: the English Moonshine model's encoder and merged
// decoder, and the toolkit's tokens file (one "base64(token bytes) id" a line).
inline constexpr char kRecognizerEncoder[] = "encoder_model.onnx";
inline constexpr char kRecognizerDecoder[] = "decoder_model_merged.onnx";
inline constexpr char kRecognizerTokens[] = "tokens.txt";

// Sound events the tagger reports per computation.
inline constexpr int kTaggerTopEvents = 30;

// A native offline recogniser: one call per segment, the toolkit's result as JSON text.
class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual std::string recognize(const std::vector<float>& samples, int sampleRate) = 0;
};

struct AudioTagEvent {
    int index = 0;
    float probability = 0;
};

// A native audio tagger: the `topK` most probable sound events of a stretch.
class AudioTagger {
public:
    virtual ~AudioTagger() = default;
    virtual std::vector<AudioTagEvent> compute(const std::vector<float>& samples, int sampleRate, int topK) = 0;
};

// The loaded speech toolkit. Creation failures throw base::Error with the toolkit's text.
class SpeechRuntime {
public:
    virtual ~SpeechRuntime() = default;
    virtual std::unique_ptr<VoiceDetector> createVoiceDetector(const VoiceDetectorSettings& settings) = 0;
    virtual std::unique_ptr<Recognizer> createRecognizer(const QString& recognizerFolder, int threads) = 0;
    virtual std::unique_ptr<AudioTagger> createAudioTagger(const QString& taggerModel) = 0;
};

// Loads ONNX Runtime and the speech toolkit's C library from `libraryFolder` (the
// program folder's data/runtime/speech when empty). Throws base::Error when a library
// is missing or ONNX Runtime is older than API version 28.
std::shared_ptr<SpeechRuntime> loadSpeechRuntime(const QString& libraryFolder);

// The folder that holds the speech libraries beside the running program.
QString defaultSpeechLibraryFolder();

}  // namespace monitor
