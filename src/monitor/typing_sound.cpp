#include "monitor/speech_engine.h"

#include "base/errors.h"

#include <algorithm>
#include <chrono>
#include <cmath>

// The typing-sound check of the speech engine: once per second of audio, a second
// clearly louder than the room's noise floor is given to the audio tagger, and
// detections less than 2 s apart are grouped into one clip.

namespace monitor {

namespace {

constexpr double kDetection = 0.25;
constexpr double kFloorGrowth = 1.02;
constexpr double kFloorFactor = 2.5;
constexpr double kMinimumThreshold = 0.003;

bool isTypingClass(int index)
{
    return index >= 384 && index <= 386;
}

}  // namespace

AudioTagger* SpeechEngine::audioTagger()
{
    if (!m_tagger && !m_typingLost) {
        const auto started = std::chrono::steady_clock::now();
        try {
            m_tagger = m_runtime->createAudioTagger(m_config.taggerModel);
        } catch (const std::exception& error) {
            // Typing detection is one part of the worker: without its tagger the
            // worker still detects and transcribes speech.
            m_typingLost = true;
            m_sink(WorkerLoss{QStringLiteral("typing"), base::errorMessage(error)});
            return nullptr;
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        m_sink(ModelLoaded{QStringLiteral("ced"), took.count()});
    }
    return m_tagger.get();
}

void SpeechEngine::checkTypingSound()
{
    const std::int64_t now = m_total;
    const std::vector<float> window = readRing(std::max<std::int64_t>(0, now - 32000), now);
    const std::size_t levelCount = std::min<std::size_t>(window.size(), 16000);
    double sum = 0;
    for (std::size_t i = window.size() - levelCount; i < window.size(); ++i)
        sum += static_cast<double>(window[i]) * window[i];
    const double level = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(levelCount, 1)));
    if (m_noiseFloor != 0 && level >= m_noiseFloor)
        m_noiseFloor *= kFloorGrowth;
    else
        m_noiseFloor = level;
    const double threshold = std::max(m_noiseFloor * kFloorFactor, kMinimumThreshold);

    double best = 0;
    if (level > threshold) {
        AudioTagger* tagger = audioTagger();
        if (!tagger)
            return;
        for (const AudioTagEvent& event : tagger->compute(window, kSampleRate, kTaggerTopEvents)) {
            if (isTypingClass(event.index))
                best = std::max(best, static_cast<double>(event.probability));
        }
    }
    if (best >= kDetection) {
        if (!m_clipStart || now - m_lastTyping - 16000 > 16000) {
            sendTypingClip();
            m_clipStart = now - 16000;
            m_clipScore = 0;
        }
        m_lastTyping = now;
        m_clipScore = std::max(m_clipScore, best);
    } else if (m_clipStart && now - m_lastTyping > 24000) {
        sendTypingClip();
    }
}

void SpeechEngine::sendTypingClip()
{
    if (!m_clipStart)
        return;
    const std::int64_t start = *m_clipStart;
    m_clipStart.reset();
    const std::int64_t last = m_lastTyping;
    TypingSound sound;
    sound.startMs = wallMs(start);
    sound.endMs = wallMs(last);
    sound.pcm = floatToPcm16(readRing(std::max(start - 16000, last - 240000), std::min(m_total, last + 8000)));
    sound.score = m_clipScore;
    m_sink(std::move(sound));
}

}  // namespace monitor
