// A session with speech and typing detection on, in the built program on a private
// desktop with a private PulseAudio: a null sink "room" that the microphone hears
// and the default sink "speakers" that the speaker loopback hears. Someone speaks
// in the room, a video plays through the speakers; what the examiner gets.
#include "e2e/examiner.h"
#include "e2e/private_desktop.h"
#include "e2e/tested_program.h"
#include "e2e/ui_driver.h"
#include "monitor/speech_samples.h"
#include "support/pulse_server.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using base::Json;
using namespace std::chrono_literals;
using testsupport::PulseServer;

namespace {

const QString kToken = QStringLiteral("write-token-sound");
const QString kConsent = QStringLiteral("I have read this notice and consent to monitoring for this session.");
constexpr char kRoomSentence[] = "I think the answer is the second one, please write it down on your paper.";
constexpr char kSpeakerSentence[] = "Good evening and welcome to the weather report for the coming weekend.";

QByteArray pcmOf(const std::vector<float>& samples)
{
    QByteArray pcm;
    pcm.reserve(static_cast<qsizetype>(samples.size() * 2));
    for (const float sample : samples) {
        const auto value = static_cast<std::int16_t>(std::clamp(std::lround(sample * 32767.0f), -32768L, 32767L));
        pcm.append(static_cast<char>(value & 0xff));
        pcm.append(static_cast<char>((value >> 8) & 0xff));
    }
    return pcm;
}

class SessionSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!speechsamples::speechFilesPresent())
            GTEST_SKIP() << "speech libraries or models missing: run scripts/install-speech";
        ASSERT_EQ(desktop.error(), QString());
        ASSERT_EQ(relay.error(), QString());
        ASSERT_EQ(examiner.error(), QString());
        ASSERT_TRUE(pulse.isReady()) << pulse.log().toStdString();
    }

    void TearDown() override
    {
        if (HasFailure()) {
            const QString shot = QDir::tempPath() + QStringLiteral("/vq-e2e-sound-failure.png");
            desktop.grabScreen(shot);
            std::fprintf(stderr, "screen at failure: %s\n", qPrintable(shot));
            std::fprintf(stderr, "%s", qPrintable(pulse.playersReport()));
            std::fprintf(stderr, "sound server:\n%s\n", qPrintable(pulse.log().right(4000)));
            if (!runFolder.isEmpty()) {
                for (const Json& event : program.events(runFolder))
                    std::fprintf(stderr, "%s\n", event.dump().substr(0, 300).c_str());
            }
        }
        program.stopAll();
    }

    // The speech workers the program runs.
    std::vector<qint64> workers() const
    {
        std::vector<qint64> found;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            if (!isPid)
                continue;
            QFile command(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
            if (!command.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = command.readAll();
            if (!line.startsWith(QFile::encodeName(speechsamples::speechLibraries() + QStringLiteral("/vqspeech"))))
                continue;
            // Only the workers of this test's program: children of its instances.
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromLocal8Bit(stat.readAll());
            const QStringList rest = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
            const std::vector<qint64> instances = program.instances();
            if (rest.size() > 1 && rest[0] != QLatin1String("Z")
                && std::find(instances.begin(), instances.end(), rest[1].toLongLong()) != instances.end())
                found.push_back(pid);
        }
        return found;
    }

    std::vector<Json> speech() const
    {
        return e2e::recordsOf(program.events(runFolder), QStringLiteral("speech"));
    }

    e2e::PrivateDesktop desktop;
    PulseServer pulse{PulseServer::Layout::SpeakersAndRoom};
    e2e::ProgramUnderTest program{desktop};
    e2e::TestRelay relay{desktop.path(QStringLiteral("relay"))};
    e2e::Examiner examiner{desktop.path(QStringLiteral("examiner"))};
    e2e::UiDriver ui{desktop};
    QString runFolder;
};

TEST_F(SessionSound, SpeechInTheRoomAndFromTheSpeakersReachesTheExaminer)
{
    const QString sessionId = QStringLiteral("sound-session");
    e2e::LinkOptions options;
    options.minutes = 5;
    options.relayUrl = relay.url();
    options.relayToken = kToken;
    options.speech = true;
    options.typing = true;
    program.start({examiner.link(sessionId, options)});

    // While the candidate reads the notice, the speech worker starts.
    ASSERT_TRUE(ui.wait(QStringLiteral("Begin"), QStringLiteral("push button"), 30s)) << ui.lastError().toStdString();
    ASSERT_TRUE(e2e::waitFor([&] { return workers().size() == 1; }, 60s));
    const qint64 prewarmed = workers().front();

    ASSERT_TRUE(ui.setText(QStringLiteral("Full name"), QStringLiteral("Ada Lovelace"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.setText(QStringLiteral("Student number"), QStringLiteral("s-1815"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(kConsent, QStringLiteral("check box"))) << ui.lastError().toStdString();
    ASSERT_TRUE(e2e::waitFor(
        [&] { return ui.states(QStringLiteral("Begin"), QStringLiteral("push button")).contains(QStringLiteral("enabled")); },
        10s));
    ASSERT_TRUE(ui.press(QStringLiteral("Begin"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("Finish exam"), QStringLiteral("push button"), 30s)) << ui.lastError().toStdString();
    ASSERT_EQ(program.runFolders().size(), 1);
    runFolder = program.runFolders().front();

    // The session took over the worker that the notice started.
    ASSERT_TRUE(e2e::waitFor([&] { return e2e::findRecord(program.events(runFolder), QStringLiteral("mic_status")); }, 30s));
    const Json status = *e2e::findRecord(program.events(runFolder), QStringLiteral("mic_status"));
    EXPECT_EQ(status["enabled"], true) << status.dump();
    EXPECT_EQ(status["prewarmed"], true) << status.dump();
    EXPECT_EQ(workers(), std::vector<qint64>{prewarmed});

    // Someone in the room dictates an answer.
    const QByteArray dictation = pcmOf(speechsamples::spokenSamples(QString::fromLatin1(kRoomSentence)));
    ASSERT_FALSE(dictation.isEmpty()) << "espeak-ng spoke nothing";
    pulse.play(PulseServer::afterSilence(dictation), QStringLiteral("room"));
    ASSERT_TRUE(e2e::waitFor([&] { return !speech().empty(); }, 60s));
    const Json heard = speech().front();
    EXPECT_EQ(heard["severity"], "flag");
    EXPECT_EQ(heard["answerWords"], Json::array({"the answer is"}));
    EXPECT_GE(speechsamples::wordsHeard(QString::fromLatin1(kRoomSentence), QString::fromStdString(heard["text"])), 0.7)
        << heard.dump();

    // A video plays through the speakers, loud enough for the microphone.
    const QByteArray video = pcmOf(speechsamples::spokenSamples(QString::fromLatin1(kSpeakerSentence)));
    ASSERT_FALSE(video.isEmpty()) << "espeak-ng spoke nothing";
    pulse.play(PulseServer::afterSilence(video), QStringLiteral("speakers"));
    pulse.play(PulseServer::afterSilence(video), QStringLiteral("room"));
    ASSERT_TRUE(e2e::waitFor([&] { return speech().size() >= 2; }, 60s));
    const Json fromSpeakers = speech().back();
    EXPECT_EQ(fromSpeakers["severity"], "context");
    EXPECT_EQ(fromSpeakers["note"], "speaker_audio") << fromSpeakers.dump();

    ASSERT_TRUE(ui.press(QStringLiteral("Finish exam"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(QStringLiteral("End session"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("Session ended"), QStringLiteral("-"), 60s)) << ui.lastError().toStdString();
    // The end stopped the worker.
    EXPECT_TRUE(e2e::waitFor([&] { return workers().empty(); }, 30s));

    // The examiner opens the package: the clips and transcripts are in it.
    const QStringList packages = program.packages();
    ASSERT_EQ(packages.size(), 1);
    const QString opened = desktop.path(QStringLiteral("opened"));
    const Json report = examiner.verifyPackage(packages.front(), sessionId, opened);
    ASSERT_TRUE(report.is_object()) << examiner.error().toStdString();
    EXPECT_EQ(report["problems"], Json::array()) << report["problems"].dump();
    const std::vector<Json> sealed = e2e::recordsOf(report["events"], QStringLiteral("speech"));
    ASSERT_EQ(sealed.size(), 2u);
    for (const Json& event : sealed) {
        QStringList paths;
        for (const Json& file : event["files"])
            paths.append(QString::fromStdString(file["path"]));
        const QString wav = paths.filter(QStringLiteral("-speech.wav")).value(0);
        const QString txt = paths.filter(QStringLiteral("-speech.txt")).value(0);
        ASSERT_FALSE(wav.isEmpty()) << event.dump();
        QFile clip(QDir(opened).filePath(wav));
        ASSERT_TRUE(clip.open(QIODevice::ReadOnly)) << wav.toStdString();
        EXPECT_TRUE(clip.read(4) == "RIFF");
        QFile transcript(QDir(opened).filePath(txt));
        ASSERT_TRUE(transcript.open(QIODevice::ReadOnly)) << txt.toStdString();
        EXPECT_EQ(QString::fromUtf8(transcript.readAll()), QString::fromStdString(event["text"]));
    }
    const Json summary = e2e::recordsOf(report["events"], QStringLiteral("summary")).at(0);
    EXPECT_EQ(summary["micEnabled"], true);
    EXPECT_EQ(summary["speechSegments"], 2);
}

}  // namespace
