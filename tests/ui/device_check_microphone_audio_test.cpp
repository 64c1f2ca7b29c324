// The device check's microphone test over the real pipeline: a private PulseAudio
// whose default source hears what is played into its null sink, the speech worker
// with its models, and espeak-ng speaking English.
#include "ui/device_check_microphone.h"

#include "monitor/speech_engine.h"
#include "monitor/speech_samples.h"
#include "monitor/speech_worker_process.h"
#include "support/pulse_server.h"
#include "ui/application_root.h"
#include "ui/page_stack.h"
#include "ui/device_check_screen.h"
#include "ui_fixture.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>

using namespace std::chrono_literals;
using testsupport::PulseServer;

namespace {

constexpr char kSentence[] = "Testing the microphone before the history exam begins this afternoon.";

class MicrophoneCheckAudio : public RootTest {
protected:
    void SetUp() override
    {
        ui::resetDeviceCheckServices();
        RootTest::SetUp();
        if (!speechsamples::speechFilesPresent())
            GTEST_SKIP() << "speech libraries or models missing: run scripts/install-speech";
    }
    void TearDown() override
    {
        RootTest::TearDown();
        ui::resetDeviceCheckServices();
    }

    // The real pipeline with the models of `programFolder`.
    void useProgramFolder(const QString& programFolder)
    {
        ui::deviceCheckServices().startMicCheck = ui::microphoneCheckSource([programFolder] {
            monitor::SpeechPipelineServices services = monitor::defaultSpeechPipelineServices(nullptr);
            services.locateModels = [programFolder] { return monitor::locateSpeechModels(programFolder); };
            services.spawnWorker = [](monitor::SpeechModelFiles files, bool speech, int threads, bool typing) {
                monitor::SpeechWorkerOptions options;
                options.program = speechsamples::speechLibraries() + QStringLiteral("/vqspeech");
                return monitor::spawnSpeechWorker(std::move(files), speech, threads, typing, options);
            };
            return monitor::startSpeechPipeline(true, true, std::nullopt, services);
        });
    }

    ui::DeviceCheckScreen* openScreen() { return push(new ui::DeviceCheckScreen); }

    QString micDetail(ui::DeviceCheckScreen* screen) const
    {
        return screen->rowDetailText(ui::DeviceCheckRow::Microphone);
    }
};

TEST_F(MicrophoneCheckAudio, SpeechOnARealMicrophonePasses)
{
    PulseServer pulse;
    ASSERT_TRUE(pulse.isReady()) << pulse.log().toStdString();
    useProgramFolder(QStringLiteral(VQ_DIST_DIR));
    ui::DeviceCheckScreen* screen = openScreen();
    screen->micButton()->click();
    ASSERT_TRUE(loop.runUntil([&] { return screen->isMicTestRunning(); }, 60s));
    // The pipeline runs its own worker process.
    EXPECT_EQ(speechsamples::speechWorkerChildren().size(), 1u);
    EXPECT_FALSE(screen->micButton()->isEnabled());
    EXPECT_EQ(screen->keyboardText(), QStringLiteral("Keyboard sound detected: 0 time(s) · 20 s left"));

    pulse.play(monitor::floatToPcm16(speechsamples::spokenSamples(QString::fromLatin1(kSentence))));
    ASSERT_TRUE(loop.runUntil([&] { return !screen->transcripts().isEmpty(); }, 60s));
    EXPECT_GE(speechsamples::wordsHeard(QString::fromLatin1(kSentence), screen->transcripts().join(' ')), 0.7)
        << screen->transcripts().join(' ').toStdString();
    EXPECT_TRUE(screen->transcriptText().startsWith(QStringLiteral("“")));

    for (int tick = 0; tick < ui::DeviceCheckScreen::kMicTestSeconds; ++tick)
        loop.advance(1s);
    loop.runUntilIdle();
    EXPECT_FALSE(screen->isMicTestRunning());
    EXPECT_EQ(screen->row(ui::DeviceCheckRow::Microphone).state, ui::CheckState::Ok);
    EXPECT_EQ(micDetail(screen), QStringLiteral("Speech is detected and transcribed."));
    EXPECT_TRUE(screen->micButton()->isEnabled());
    // The test's end let its worker go.
    EXPECT_TRUE(loop.runUntil([] { return speechsamples::speechWorkerChildren().empty(); }, 60s));
}

TEST_F(MicrophoneCheckAudio, LeavingTheScreenEndsTheTestsWorker)
{
    PulseServer pulse;
    ASSERT_TRUE(pulse.isReady()) << pulse.log().toStdString();
    useProgramFolder(QStringLiteral(VQ_DIST_DIR));
    ui::DeviceCheckScreen* screen = openScreen();
    screen->micButton()->click();
    ASSERT_TRUE(loop.runUntil([&] { return screen->isMicTestRunning(); }, 60s));
    const std::vector<qint64> workers = speechsamples::speechWorkerChildren();
    ASSERT_EQ(workers.size(), 1u);
    root->pages().pop();
    loop.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(loop.runUntil([] { return speechsamples::speechWorkerChildren().empty(); }, 60s));
    EXPECT_FALSE(QDir(QStringLiteral("/proc/%1").arg(workers[0])).exists());
}

TEST_F(MicrophoneCheckAudio, NoSoundServerOrNoModelsFailWithTheReason)
{
    const struct {
        const char* name;
        bool server;
        bool models;
        const char* detail;
    } cases[] = {
        {"no sound server", false, true,
         "The microphone could not be used (failed to start). Check the microphone in your desktop’s sound settings."},
        {"no models", true, false,
         "The microphone could not be used (model files missing). Check the microphone in your desktop’s sound "
         "settings."},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        std::optional<PulseServer> pulse;
        QTemporaryDir nowhere;
        if (t.server) {
            pulse.emplace();
            ASSERT_TRUE(pulse->isReady()) << pulse->log().toStdString();
        } else {
            qputenv("PULSE_SERVER", ("unix:" + nowhere.filePath(QStringLiteral("none"))).toLocal8Bit());
        }
        QTemporaryDir emptyProgram;
        useProgramFolder(t.models ? QStringLiteral(VQ_DIST_DIR) : emptyProgram.path());
        ui::DeviceCheckScreen* screen = openScreen();
        screen->micButton()->click();
        ASSERT_TRUE(loop.runUntil(
            [&] { return screen->row(ui::DeviceCheckRow::Microphone).state == ui::CheckState::Fail; }, 60s));
        EXPECT_EQ(micDetail(screen), QString::fromUtf8(t.detail));
        EXPECT_FALSE(screen->isMicTestRunning());
        EXPECT_TRUE(screen->micButton()->isEnabled());
        root->pages().pop();
        loop.runUntilIdle();
        if (!t.server)
            qunsetenv("PULSE_SERVER");
    }
}

}  // namespace
