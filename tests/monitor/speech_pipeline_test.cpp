#include "monitor/speech_pipeline.h"

#include "audio_fakes.h"
#include "base/errors.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace monitor;
using namespace audiofakes;

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(LocateSpeechModels, NeedsTheVoiceModelAndTheWholeRecognizerButNoTagger)
{
    QTemporaryDir program;
    const QString root = program.filePath(QStringLiteral("data/speech"));
    EXPECT_FALSE(locateSpeechModels(program.path()));
    touch(root + QStringLiteral("/vad-silero-v5/silero_vad_v5.onnx"));
    const QString recognizer = root + QStringLiteral("/moonshine-tiny-en");
    QDir().mkpath(recognizer);
    EXPECT_FALSE(locateSpeechModels(program.path()));  // an empty recogniser folder
    touch(recognizer + QStringLiteral("/encoder_model.onnx"));
    EXPECT_FALSE(locateSpeechModels(program.path()));  // no merged decoder
    touch(recognizer + QStringLiteral("/decoder_model_merged.onnx"));
    const auto files = locateSpeechModels(program.path());
    ASSERT_TRUE(files);
    EXPECT_EQ(files->voiceActivityModel, root + QStringLiteral("/vad-silero-v5/silero_vad_v5.onnx"));
    // Where the tagger would lie: the worker goes without typing detection.
    EXPECT_EQ(files->taggerModel, root + QStringLiteral("/tagging-ced-small/model.onnx"));
    EXPECT_FALSE(pathExists(files->taggerModel));
    EXPECT_EQ(files->recognizerFolder, recognizer);
    EXPECT_TRUE(pathExists(recognizer));
    EXPECT_FALSE(pathExists(recognizer + QStringLiteral("/encoder_model.onnx/below")));
}

class SpeechPipelineTest : public ::testing::Test {
protected:
    SpeechPipelineServices services()
    {
        SpeechPipelineServices s;
        s.locateModels = [this]() -> std::optional<SpeechModelFiles> {
            if (lookupFails)
                throw base::FileSystemError(QStringLiteral("stat"), QStringLiteral("/data"), QStringLiteral("denied"));
            if (!modelsPresent)
                return std::nullopt;
            return SpeechModelFiles{QStringLiteral("v"), QStringLiteral("t"), QStringLiteral("r")};
        };
        s.newRecorder = [this]() -> std::shared_ptr<platform::MicrophoneRecorder> {
            if (recorderFails)
                throw base::Error(QStringLiteral("no audio server"));
            return recorder;
        };
        s.spawnWorker = [this](SpeechModelFiles, bool speech, int threads, bool typing) {
            spawned.push_back({speech, threads, typing});
            if (spawnFails)
                return base::Future<std::shared_ptr<SpeechWorker>>::failed(
                    std::make_exception_ptr(base::Error(QStringLiteral("Failed to create vad. Please check your config"))));
            return base::Future<std::shared_ptr<SpeechWorker>>::ready(std::shared_ptr<SpeechWorker>(fresh));
        };
        s.speechThreads = [] { return 2; };
        s.loopback = loopback;
        return s;
    }

    SpeechPipelineStart run(bool speech, bool typing, std::optional<PrewarmedWorker> prewarmed = std::nullopt)
    {
        auto started = startSpeechPipeline(speech, typing, std::move(prewarmed), services());
        EXPECT_TRUE(loop.runUntilComplete(started));
        return started.result();
    }

    static PrewarmedWorker ready(std::shared_ptr<SpeechWorker> worker)
    {
        return PrewarmedWorker::ready(std::move(worker));
    }

    testsupport::ManualLoop loop;
    bool modelsPresent = true;
    bool lookupFails = false;
    bool recorderFails = false;
    bool spawnFails = false;
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<FakeLoopback> loopback = std::make_shared<FakeLoopback>();
    std::shared_ptr<FakeSpeechWorker> fresh = std::make_shared<FakeSpeechWorker>();
    std::shared_ptr<FakeSpeechWorker> prewarmedWorker = std::make_shared<FakeSpeechWorker>();
    struct Spawn {
        bool speech;
        int threads;
        bool typing;
    };
    std::vector<Spawn> spawned;
};

TEST_F(SpeechPipelineTest, StartsWithANewWorker)
{
    const auto start = run(true, false);
    ASSERT_TRUE(start.monitor);
    EXPECT_EQ(base::compactJson(start.status), R"({"enabled":true,"speech":true,"typing":false})");
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].threads, 2);
    EXPECT_FALSE(spawned[0].typing);
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_EQ(&start.monitor->speechWorker(), fresh.get());
    auto stopped = start.monitor->stopAudioMonitor();
    ASSERT_TRUE(loop.runUntilComplete(stopped));
    EXPECT_EQ(fresh->stops, 1);
}

TEST_F(SpeechPipelineTest, UsesAPrewarmedWorkerAndFallsBackWhenItFailed)
{
    auto start = run(true, true, ready(prewarmedWorker));
    EXPECT_EQ(base::compactJson(start.status), R"({"enabled":true,"speech":true,"typing":true,"prewarmed":true})");
    EXPECT_TRUE(spawned.empty());
    EXPECT_EQ(&start.monitor->speechWorker(), prewarmedWorker.get());

    start = run(true, true, PrewarmedWorker::failed(std::make_exception_ptr(base::Error(QStringLiteral("late")))));
    EXPECT_EQ(base::compactJson(start.status), R"({"enabled":true,"speech":true,"typing":true})");
    EXPECT_EQ(spawned.size(), 1u);

    // One that ended while it waited is stopped and replaced.
    auto ended = std::make_shared<FakeSpeechWorker>();
    ended->running = false;
    start = run(true, true, ready(ended));
    EXPECT_EQ(base::compactJson(start.status), R"({"enabled":true,"speech":true,"typing":true})");
    EXPECT_EQ(spawned.size(), 2u);
    EXPECT_EQ(ended->stops, 1);
}

TEST_F(SpeechPipelineTest, FailuresBecomeStatusesAndLeaveNothingRunning)
{
    modelsPresent = false;
    auto start = run(true, true, ready(prewarmedWorker));
    EXPECT_FALSE(start.monitor);
    EXPECT_EQ(base::compactJson(start.status), R"({"enabled":false,"reason":"missing_files"})");
    EXPECT_EQ(prewarmedWorker->stops, 1);

    modelsPresent = true;
    recorder->permission = false;
    start = run(true, true, ready(prewarmedWorker));
    EXPECT_EQ(base::compactJson(start.status), R"({"enabled":false,"reason":"no_permission"})");
    EXPECT_EQ(prewarmedWorker->stops, 2);
    EXPECT_TRUE(recorder->disposed);
    EXPECT_TRUE(spawned.empty());

    recorder = std::make_shared<FakeRecorder>();
    recorderFails = true;
    start = run(true, true, ready(prewarmedWorker));
    EXPECT_EQ(base::compactJson(start.status), R"({"enabled":false,"reason":"start_failed","error":"no audio server"})");
    EXPECT_EQ(prewarmedWorker->stops, 3);

    recorderFails = false;
    spawnFails = true;
    start = run(true, false);
    EXPECT_EQ(base::compactJson(start.status),
              R"({"enabled":false,"reason":"start_failed","error":"Failed to create vad. Please check your config"})");
    EXPECT_TRUE(recorder->disposed);

    spawnFails = false;
    recorder = std::make_shared<FakeRecorder>();
    recorder->failStart = true;
    start = run(false, true);
    EXPECT_EQ(base::compactJson(start.status), R"({"enabled":false,"reason":"start_failed","error":"no microphone"})");
    EXPECT_EQ(fresh->stops, 1);
    EXPECT_TRUE(recorder->disposed);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(SpeechPipelineTest, AFileSystemErrorWhileLookingForModelsReachesTheCaller)
{
    lookupFails = true;
    auto started = startSpeechPipeline(true, true, ready(prewarmedWorker), services());
    ASSERT_TRUE(loop.runUntilComplete(started));
    EXPECT_TRUE(started.hasError());
    EXPECT_EQ(prewarmedWorker->stops, 1);
}

}  // namespace
