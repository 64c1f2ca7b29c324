#pragma once

#include "base/future.h"
#include "base/loop.h"
#include "monitor/speech_pipeline.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace monitor {

enum class MicrophoneRowStatus { Waiting, Running, Ok, Warn, Fail };

// The device check's 20-second microphone test: runs a speech pipeline with speech
// and typing on, collects the transcripts and counts the typing sounds, then sets the
// microphone row. Changes happen only while the screen is shown. UI thread only.
class MicrophoneTest {
public:
    static constexpr int kSeconds = 20;

    using StartPipeline = std::function<base::Future<SpeechPipelineStart>()>;

    // `startPipeline` is startSpeechPipeline with speech and typing on and no
    // prewarmed worker; `redraw` is called after every change.
    MicrophoneTest(StartPipeline startPipeline, std::function<bool()> screenShown, std::function<void()> redraw);
    ~MicrophoneTest();
    MicrophoneTest(const MicrophoneTest&) = delete;
    MicrophoneTest& operator=(const MicrophoneTest&) = delete;

    base::Future<void> startMicrophoneTest();
    // Also when the screen goes away.
    void stopMicrophoneTest();

    MicrophoneRowStatus status() const;
    QString message() const;
    QStringList texts() const;
    int typingCount() const;
    int secondsLeft() const;
    // The test button is enabled while this holds.
    bool canStart() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace monitor
