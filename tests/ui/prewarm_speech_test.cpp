// The speech worker that the pre-warm starts while the candidate reads the notice: a
// real worker process, handed to the session's pipeline or stopped again.
#include "ui/prewarm.h"

#include "core/app_state.h"
#include "monitor/audio_fakes.h"
#include "monitor/audio_monitor.h"
#include "monitor/speech_samples.h"
#include "monitor/speech_worker_process.h"
#include "support/manual_loop.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

class PrewarmSpeech : public testing::Test {
protected:
    void SetUp() override
    {
        if (!speechsamples::speechFilesPresent())
            GTEST_SKIP() << "speech libraries or models missing: run scripts/install-speech";
        core::resetAppState();
        core::appState().appStarted = true;
        ui::resetPrewarm();
        ui::PrewarmServices services;
        // No model server here: only the worker is looked at.
        services.startModel = [] { return ui::ModelStart::ready(monitor::ModelServiceStart{}); };
        services.startSpeech = [](bool speech, bool keyboardSound) {
            monitor::SpeechWorkerOptions options;
            options.program = speechsamples::speechLibraries() + QStringLiteral("/vqspeech");
            return ui::startPrewarmedSpeechWorker(
                speech, keyboardSound, [] { return monitor::locateSpeechModels(QStringLiteral(VQ_DIST_DIR)); },
                options);
        };
        ui::setPrewarmServices(services);
    }
    void TearDown() override
    {
        auto released = ui::releasePrewarm();
        loop.runUntilComplete(released, 60s);
        ui::resetPrewarm();
        core::resetAppState();
    }

    static session::SessionDescriptor descriptor(const char* id, bool speech = true)
    {
        session::SessionDescriptor d;
        d.sessionId = QString::fromLatin1(id);
        d.speechDetection = speech;
        d.keyboardSoundDetection = speech;
        return d;
    }

    // The one worker process the pre-warm runs, once it answered.
    std::optional<qint64> runningWorker()
    {
        const bool one = loop.runUntil([] { return speechsamples::speechWorkerChildren().size() == 1; }, 60s);
        if (!one)
            return std::nullopt;
        // Its handshake: the start has completed.
        loop.runUntil([] { return false; }, 200ms);
        return speechsamples::speechWorkerChildren().front();
    }

    bool gone(qint64 pid)
    {
        return loop.runUntil([pid] { return !QDir(QStringLiteral("/proc/%1").arg(pid)).exists(); }, 60s);
    }

    testsupport::ManualLoop loop;
    int owner = 0;
    int otherOwner = 0;
};

TEST_F(PrewarmSpeech, AReplacedOrReleasedPreparationStopsItsWorker)
{
    ui::prewarmFor(descriptor("exam-a"), &owner);
    const std::optional<qint64> first = runningWorker();
    ASSERT_TRUE(first);
    // The same session again keeps it.
    ui::prewarmFor(descriptor("exam-a"), &otherOwner);
    loop.runUntilIdle();
    EXPECT_EQ(speechsamples::speechWorkerChildren(), std::vector<qint64>{*first});

    // Another session: the first worker goes before the next one starts.
    ui::prewarmFor(descriptor("exam-b"), &otherOwner);
    EXPECT_TRUE(gone(*first));
    const std::optional<qint64> second = runningWorker();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);

    // A screen that does not own it releases nothing; its owner does.
    auto notMine = ui::releasePrewarmOwnedBy(&owner);
    ASSERT_TRUE(loop.runUntilComplete(notMine));
    EXPECT_EQ(speechsamples::speechWorkerChildren(), std::vector<qint64>{*second});
    auto released = ui::releasePrewarmOwnedBy(&otherOwner);
    ASSERT_TRUE(loop.runUntilComplete(released, 60s));
    EXPECT_TRUE(gone(*second));
    EXPECT_FALSE(ui::currentPrewarm());

    // A session that listens to nothing starts no worker.
    ui::prewarmFor(descriptor("exam-c", false), &owner);
    loop.runUntil([] { return false; }, 500ms);
    EXPECT_TRUE(speechsamples::speechWorkerChildren().empty());
    EXPECT_FALSE(ui::currentPrewarm()->hasSpeechStart);
}

TEST_F(PrewarmSpeech, TheSessionTakesTheWorkerAndALaterReleaseLeavesIt)
{
    ui::prewarmFor(descriptor("exam-a"), &owner);
    const std::optional<qint64> worker = runningWorker();
    ASSERT_TRUE(worker);
    EXPECT_FALSE(ui::takePrewarmedSpeechWorker(descriptor("exam-b")));

    // The session's pipeline takes it over.
    std::optional<monitor::PrewarmedWorker> taken = ui::takePrewarmedSpeechWorker(descriptor("exam-a"));
    ASSERT_TRUE(taken);
    EXPECT_FALSE(ui::takePrewarmedSpeechWorker(descriptor("exam-a")));
    auto recorder = std::make_shared<audiofakes::FakeRecorder>();
    monitor::SpeechPipelineServices services;
    services.locateModels = [] { return monitor::locateSpeechModels(QStringLiteral(VQ_DIST_DIR)); };
    services.newRecorder = [recorder] { return recorder; };
    int spawned = 0;
    services.spawnWorker = [&spawned](monitor::SpeechModelFiles, bool, int, bool) {
        ++spawned;
        return base::Future<std::shared_ptr<monitor::SpeechWorker>>::failed(
            std::make_exception_ptr(base::Error(QStringLiteral("not this one"))));
    };
    services.speechThreads = [] { return 1; };
    auto starting = monitor::startSpeechPipeline(true, true, std::move(taken), services);
    ASSERT_TRUE(loop.runUntilComplete(starting, 60s));
    const monitor::SpeechPipelineStart start = starting.result();
    ASSERT_TRUE(start.monitor) << start.status.dump();
    EXPECT_EQ(start.status["prewarmed"], true);
    EXPECT_EQ(spawned, 0);
    EXPECT_EQ(start.monitor->speechWorker().processId(), worker);

    // Leaving the join screen afterwards stops nothing of it.
    auto released = ui::releasePrewarmOwnedBy(&owner);
    ASSERT_TRUE(loop.runUntilComplete(released, 60s));
    loop.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(speechsamples::speechWorkerChildren(), std::vector<qint64>{*worker});

    // The session's end does.
    auto stopped = start.monitor->stopAudioMonitor();
    ASSERT_TRUE(loop.runUntilComplete(stopped, 60s));
    EXPECT_TRUE(gone(*worker));
}

}  // namespace
