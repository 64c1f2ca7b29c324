// A session listening through a private PulseAudio: the real microphone recorder,
// the real speech worker with its models, the host's loopback channel on the default
// sink, and the real sealing.
#include "controller/speech_evidence.h"

#include "channel/messenger.h"
#include "controller_fixture.h"
#include "evidence/evidence_run.h"
#include "host/loopback_channel.h"
#include "monitor/audio_monitor.h"
#include "monitor/speech_engine.h"
#include "monitor/speech_samples.h"
#include "support/pulse_server.h"
#include "sealed_reader.h"

#include <algorithm>
#include <chrono>

using namespace controllertest;
using namespace std::chrono_literals;
using testsupport::PulseServer;

namespace {

constexpr char kRoomSentence[] = "I think the answer is the second one, please write it down on your paper.";
constexpr char kSpeakerSentence[] = "Good evening and welcome to the weather report for the coming weekend.";

class SpeechEvidenceAudio : public ControllerTest {
protected:
    void SetUp() override
    {
        if (!speechsamples::speechFilesPresent())
            GTEST_SKIP() << "speech libraries or models missing: run scripts/install-speech";
    }

    controller::SpeechServices speechServices()
    {
        controller::SpeechServices s;
        s.startPipeline = [this](bool speech, bool typing, std::optional<monitor::PrewarmedWorker> prewarmed) {
            monitor::SpeechPipelineServices services =
                monitor::defaultSpeechPipelineServices(monitor::hostLoopbackSource(*appMessenger));
            services.locateModels = [] { return monitor::locateSpeechModels(QStringLiteral(VQ_DIST_DIR)); };
            services.spawnWorker = [](monitor::SpeechModelFiles files, bool speechOn, int threads, bool typingOn) {
                monitor::SpeechWorkerOptions options;
                options.program = speechsamples::speechLibraries() + QStringLiteral("/vqspeech");
                return monitor::spawnSpeechWorker(std::move(files), speechOn, threads, typingOn, options);
            };
            return monitor::startSpeechPipeline(speech, typing, std::move(prewarmed), services);
        };
        return s;
    }

    std::unique_ptr<controller::SessionController> start()
    {
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.speechDetection = true;
        descriptor.keyboardSoundDetection = true;
        descriptor.examinerPublicKey = QString::fromLatin1(QByteArray::fromHex(kExaminerPublic).toBase64());
        controller::SessionServices s = services();
        s.evidence.packages.seal = {};
        controller::useSpeechEvidence(s, speechServices());
        auto c = std::make_unique<controller::SessionController>(
            descriptor, session::CandidateIdentity(QStringLiteral("Ada Lovelace"), QStringLiteral("s-17")),
            monitor::loadCatalogue(), std::move(s));
        EXPECT_EQ(begin(*c), QString());
        return c;
    }

    std::vector<base::Json> eventsOf(controller::SessionController& c, const char* kind)
    {
        std::vector<base::Json> found;
        for (const base::Json& event : readEvents(c.run()->folder()))
            if (event["kind"] == kind)
                found.push_back(event);
        return found;
    }

    // Lets `duration` of real time pass with the virtual clocks moving along, so that
    // the session's timers and the chunks' times follow the sound; stops early when
    // `done` holds.
    bool live(std::chrono::milliseconds duration, const std::function<bool()>& done = [] { return false; })
    {
        for (auto spent = 0ms; spent < duration; spent += 100ms) {
            if (loop.runUntil(done, 100ms))
                return true;
            loop.advance(100ms);
        }
        return done();
    }

    // What the session wrote so far, for a failure's message.
    std::string written(controller::SessionController& c)
    {
        std::string all;
        for (const base::Json& event : readEvents(c.run()->folder()))
            all += event.dump().substr(0, 240) + "\n";
        return all;
    }

    static QByteArray spoken(const char* sentence)
    {
        return monitor::floatToPcm16(speechsamples::spokenSamples(QString::fromLatin1(sentence)));
    }

    channel::HostMessenger hostMessenger;
    std::unique_ptr<channel::BinaryMessenger> appMessenger = channel::messengerFromHostApi(hostMessenger.api());
};

TEST_F(SpeechEvidenceAudio, SpeechInTheRoomIsEvidenceAndSpeakerSoundIsMarked)
{
    PulseServer pulse(PulseServer::Layout::SpeakersAndRoom);
    ASSERT_TRUE(pulse.isReady()) << pulse.log().toStdString();
    host::LoopbackChannel loopbackChannel(hostMessenger);
    auto c = start();
    ASSERT_TRUE(live(60s, [&] { return !eventsOf(*c, "mic_status").empty(); })) << written(*c);
    const base::Json status = eventsOf(*c, "mic_status").front();
    ASSERT_EQ(status["enabled"], true) << status.dump();
    EXPECT_TRUE(c->micEnabled());

    // A quiet hum, a steady tone in the room, then silence: no speech.
    std::vector<float> humAndTone = speechsamples::toneSamples(50, 2, 0.002f);
    const std::vector<float> tone = speechsamples::toneSamples(440, 3);
    humAndTone.insert(humAndTone.end(), tone.begin(), tone.end());
    pulse.play(monitor::floatToPcm16(humAndTone), QStringLiteral("room"));
    live(7s);
    EXPECT_TRUE(eventsOf(*c, "speech").empty());

    // Someone speaks in the room: an answer-like phrase, flagged with a screenshot.
    const QByteArray roomSpeech = spoken(kRoomSentence);
    ASSERT_FALSE(roomSpeech.isEmpty());
    pulse.play(roomSpeech, QStringLiteral("room"));
    ASSERT_TRUE(live(60s, [&] { return !eventsOf(*c, "speech").empty(); })) << written(*c);
    const base::Json heard = eventsOf(*c, "speech").front();
    EXPECT_GE(speechsamples::wordsHeard(QString::fromLatin1(kRoomSentence), base::jsonText(heard["text"])), 0.7)
        << heard.dump();
    EXPECT_EQ(heard["severity"], "flag") << heard.dump();
    EXPECT_EQ(heard["answerWords"], base::Json::array({"the answer is"}));
    EXPECT_EQ(heard["speakerActivity"], 0.0);
    QStringList paths;
    for (const base::Json& file : heard["files"])
        paths.append(base::jsonText(file["path"]));
    const QString wav = paths.filter(QStringLiteral("-speech.wav")).value(0);
    const QString txt = paths.filter(QStringLiteral("-speech.txt")).value(0);
    ASSERT_FALSE(wav.isEmpty()) << paths.join(' ').toStdString();
    ASSERT_FALSE(txt.isEmpty());
    EXPECT_FALSE(paths.filter(QStringLiteral("-speech-at.jpg")).isEmpty());
    const QString folder = c->run()->folder();
    EXPECT_TRUE(readFile(QDir(folder).filePath(wav)).startsWith("RIFF"));
    EXPECT_EQ(QString::fromUtf8(readFile(QDir(folder).filePath(txt))), base::jsonText(heard["text"]));

    // The tone, louder than the hum, made the worker try its typing-sound tagger,
    // which is not shipped: the session says so once and goes on hearing speech.
    std::vector<std::string> limited;
    for (const base::Json& e : eventsOf(*c, "monitor_limited"))
        limited.push_back(e["part"].get<std::string>() + " " + e["state"].get<std::string>() + " "
                          + e.value("detail", std::string()));
    EXPECT_EQ(std::count(limited.begin(), limited.end(),
                         "typing lost Failed to create audio tagging. Please check your config"),
              1);

    // The same words from the speakers reach the microphone too: the loopback channel
    // hears them, and the speech is only context.
    const QByteArray sentence = spoken(kSpeakerSentence);
    ASSERT_FALSE(sentence.isEmpty());
    // Clipped at its start this sentence can get no transcript (the room sentence above,
    // played whole, can be misheard instead, so it is played as it is).
    const QByteArray speakerSpeech = PulseServer::afterSilence(sentence);
    pulse.play(speakerSpeech, QStringLiteral("speakers"));
    pulse.play(speakerSpeech, QStringLiteral("room"));
    ASSERT_TRUE(live(60s, [&] { return eventsOf(*c, "speech").size() >= 2; })) << written(*c);
    const base::Json fromSpeakers = eventsOf(*c, "speech").back();
    EXPECT_EQ(fromSpeakers["severity"], "context");
    EXPECT_EQ(fromSpeakers["note"], "speaker_audio") << fromSpeakers.dump();
    EXPECT_GT(fromSpeakers["speakerActivity"].get<double>(), 0.5);
    EXPECT_GE(speechsamples::wordsHeard(QString::fromLatin1(kSpeakerSentence), base::jsonText(fromSpeakers["text"])),
              0.6)
        << fromSpeakers.dump();

    const std::optional<QString> package = finish(*c);
    ASSERT_TRUE(package);
    EXPECT_EQ(c->counters().speechSegments, 2);
    const auto entries = openSealed(readFile(*package), QDir(root.path()).filePath(QStringLiteral("package.zip")));
    ASSERT_TRUE(entries.count(wav.toStdString())) << wav.toStdString();
    EXPECT_TRUE(entries.at(wav.toStdString()).startsWith("RIFF"));
    EXPECT_EQ(QString::fromUtf8(entries.at(txt.toStdString())), base::jsonText(heard["text"]));
    EXPECT_TRUE(entries.at("events.jsonl").contains("\"speaker_audio\""));
}

}  // namespace
