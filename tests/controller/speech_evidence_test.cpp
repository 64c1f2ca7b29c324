#include "controller/speech_evidence.h"

#include "base/time_text.h"
#include "channel/value.h"
#include "controller_fixture.h"
#include "evidence/evidence_run.h"
#include "monitor/audio_clip.h"
#include "monitor/audio_fakes.h"
#include "monitor/audio_monitor.h"
#include "support/model_stub.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>

#include <chrono>

using namespace controllertest;
using namespace std::chrono_literals;

namespace {

// A session whose microphone pipeline runs on a scripted worker, recorder and
// loopback; the rest of the controller is the real one over the fixture.
class SpeechEvidenceTest : public ControllerTest {
protected:
    session::SessionDescriptor listeningDescriptor()
    {
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.speechDetection = true;
        descriptor.keyboardSoundDetection = true;
        descriptor.subjectKeywords = {QStringLiteral("chemistry"), QStringLiteral("titration")};
        return descriptor;
    }

    controller::SpeechServices speechServices()
    {
        controller::SpeechServices s;
        s.startPipeline = [this](bool speech, bool typing, std::optional<monitor::PrewarmedWorker> prewarmed) {
            if (pipelineRaises)
                throw base::Error(QStringLiteral("no audio server"));
            monitor::SpeechPipelineServices services;
            services.locateModels = [this]() -> std::optional<monitor::SpeechModelFiles> {
                if (modelsMissing)
                    return std::nullopt;
                return monitor::SpeechModelFiles{QStringLiteral("v"), QStringLiteral("t"), QStringLiteral("r")};
            };
            services.newRecorder = [this] { return recorder; };
            services.spawnWorker = [this](monitor::SpeechModelFiles, bool, int, bool) {
                return base::Future<std::shared_ptr<monitor::SpeechWorker>>::ready(worker);
            };
            services.speechThreads = [] { return 2; };
            services.loopback = loopback;
            return monitor::startSpeechPipeline(speech, typing, std::move(prewarmed), services);
        };
        s.takePrewarmedWorker = [this](const session::SessionDescriptor& descriptor)
            -> std::optional<monitor::PrewarmedWorker> {
            if (!prewarmedFor || *prewarmedFor != descriptor.sessionId)
                return std::nullopt;
            prewarmedFor.reset();
            return monitor::PrewarmedWorker::ready(worker);
        };
        s.modelClient = [this](controller::SessionController&) -> std::optional<monitor::ModelClient> {
            if (!modelRuns)
                return std::nullopt;
            return monitor::ModelClient{};
        };
        s.judge = [this](monitor::ModelClient, QStringList keywords, QString transcript) {
            judged.push_back(transcript);
            EXPECT_EQ(keywords, listeningDescriptor().subjectKeywords);
            if (verdict.isEmpty())
                return base::Future<QString>::failed(
                    std::make_exception_ptr(base::FormatError(QStringLiteral("模型返回了无效选项"))));
            return base::Future<QString>::ready(verdict);
        };
        return s;
    }

    std::unique_ptr<controller::SessionController> start(const session::SessionDescriptor& descriptor,
                                                         bool ownModelHook = true)
    {
        controller::SessionServices s = services();
        s.monitors.keyboard.tickNow = [this] {
            inputCalls.push_back(QStringLiteral("tickNow"));
            return base::Future<std::optional<std::int64_t>>::ready(hostTick);
        };
        s.monitors.keyboard.takeKeyboardTicks = [this] {
            inputCalls.push_back(QStringLiteral("takeKeyboardTicks"));
            return base::Future<std::vector<std::int64_t>>::ready(std::exchange(hostKeyTicks, {}));
        };
        controller::SpeechServices speech = speechServices();
        if (!ownModelHook)
            speech.modelClient = {};
        controller::useSpeechEvidence(s, std::move(speech));
        auto c = std::make_unique<controller::SessionController>(
            descriptor, session::CandidateIdentity(QStringLiteral("Ada Lovelace"), QStringLiteral("s-17")),
            monitor::loadCatalogue(), std::move(s));
        EXPECT_EQ(begin(*c), QString());
        loop.runUntilIdle();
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

    std::int64_t nowMs() const { return monitor::wallClockMs(loop.wallNow()); }

    // Speech heard over the last `seconds`, ending now.
    monitor::SpeechSegment segment(const char* text, int seconds = 3)
    {
        monitor::SpeechSegment s;
        s.endMs = nowMs();
        s.startMs = s.endMs - seconds * 1000;
        s.pcm = QByteArray(seconds * 32000, '\x11');
        s.text = QString::fromUtf8(text);
        s.lang = QStringLiteral("en");
        return s;
    }

    // What the speakers played in the last 10 s: `loud` of 100 readings were loud,
    // the last ones.
    void speakersPlayed(int loud)
    {
        for (int i = 0; i < 100; ++i) {
            const std::int16_t level = i >= 100 - loud ? 8000 : 0;
            QByteArray chunk;
            for (int n = 0; n < 1600; ++n) {
                chunk.append(static_cast<char>(level & 0xff));
                chunk.append(static_cast<char>((level >> 8) & 0xff));
            }
            loopback->onData(channel::Value(chunk));
            loop.advance(100ms);
        }
    }

    std::shared_ptr<audiofakes::FakeSpeechWorker> worker = std::make_shared<audiofakes::FakeSpeechWorker>();
    std::shared_ptr<audiofakes::FakeRecorder> recorder = std::make_shared<audiofakes::FakeRecorder>();
    std::shared_ptr<audiofakes::FakeLoopback> loopback = std::make_shared<audiofakes::FakeLoopback>();
    bool pipelineRaises = false;
    bool modelsMissing = false;
    std::optional<QString> prewarmedFor;
    bool modelRuns = false;
    QString verdict;
    std::vector<QString> judged;
    std::vector<QString> inputCalls;
    std::int64_t hostTick = 5000;
    std::vector<std::int64_t> hostKeyTicks;
};

TEST_F(SpeechEvidenceTest, RecordsThePipelineAndWhatBecomesOfIt)
{
    auto c = start(listeningDescriptor());
    std::vector<base::Json> status = eventsOf(*c, "mic_status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["severity"], "info");
    EXPECT_EQ(status[0]["enabled"], true);
    EXPECT_EQ(status[0]["speech"], true);
    EXPECT_EQ(status[0]["typing"], true);
    EXPECT_TRUE(c->micEnabled());

    worker->sendLoaded(monitor::ModelLoaded{QStringLiteral("moonshine"), 840});
    worker->sendLoss(monitor::WorkerLoss{QStringLiteral("typing"),
                                         QStringLiteral("Failed to create audio tagging. Please check your config")});
    worker->die(QStringLiteral("crashed"));
    loop.runUntilIdle();
    loop.advance(10s);  // the audio monitor's tick starts the worker again
    loop.runUntilIdle();
    status = eventsOf(*c, "mic_status");
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1]["loaded"], "moonshine");
    EXPECT_EQ(status[1]["ms"], 840);
    const std::vector<base::Json> limited = eventsOf(*c, "monitor_limited");
    std::vector<std::string> seen;
    for (const base::Json& e : limited) {
        EXPECT_EQ(e["severity"], "context");
        seen.push_back(e["part"].get<std::string>() + " " + e["state"].get<std::string>() + " "
                       + e.value("detail", std::string("-")));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"typing lost Failed to create audio tagging. Please check your config",
                                              "speech_worker lost crashed", "microphone lost stalled",
                                              "speech_worker restored -"}));
    EXPECT_EQ(worker->restarts, 1);

    EXPECT_TRUE(finish(*c));
    EXPECT_EQ(worker->stops, 1);
    EXPECT_TRUE(recorder->disposed);
    ASSERT_EQ(sealed.size(), 1u);
    const base::Json& summary = sealed[0].events[sealed[0].events.size() - 2];
    EXPECT_EQ(summary["kind"], "summary");
    EXPECT_EQ(summary["micEnabled"], true);
    // A loss told after the end writes nothing.
    worker->die(QStringLiteral("late"));
    loop.runUntilIdle();
}

TEST_F(SpeechEvidenceTest, TheSessionTakesTheWorkerPreparedForIt)
{
    prewarmedFor = QStringLiteral("chem-final");
    auto c = start(listeningDescriptor());
    const std::vector<base::Json> status = eventsOf(*c, "mic_status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["prewarmed"], true);
    EXPECT_FALSE(prewarmedFor);
    EXPECT_TRUE(finish(*c));
    EXPECT_EQ(worker->stops, 1);
}

TEST_F(SpeechEvidenceTest, APipelineStartThatRaisesIsRecordedAndTheSessionGoesOn)
{
    pipelineRaises = true;
    auto c = start(listeningDescriptor());
    const std::vector<base::Json> status = eventsOf(*c, "mic_status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["enabled"], false);
    EXPECT_EQ(status[0]["reason"], "start_failed");
    EXPECT_EQ(status[0]["error"], "no audio server");
    EXPECT_FALSE(c->micEnabled());
    EXPECT_TRUE(finish(*c));
    EXPECT_EQ(sealed[0].events[sealed[0].events.size() - 2]["micEnabled"], false);
}

TEST_F(SpeechEvidenceTest, APipelineThatCannotListenIsRecordedWithItsReason)
{
    const struct {
        const char* name;
        bool modelsMissing;
        bool permission;
        bool microphoneFails;
        const char* status;
    } cases[] = {
        {"no models", true, true, false, R"({"enabled":false,"reason":"missing_files"})"},
        {"no permission", false, false, false, R"({"enabled":false,"reason":"no_permission"})"},
        {"no microphone", false, true, true, R"({"enabled":false,"reason":"start_failed","error":"no microphone"})"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        modelsMissing = t.modelsMissing;
        recorder = std::make_shared<audiofakes::FakeRecorder>();
        recorder->permission = t.permission;
        recorder->failStart = t.microphoneFails;
        auto c = start(listeningDescriptor());
        const std::vector<base::Json> status = eventsOf(*c, "mic_status");
        ASSERT_EQ(status.size(), 1u);
        base::Json data = base::Json::object();
        for (const char* key : {"enabled", "reason", "error"})
            if (status[0].contains(key))
                data[key] = status[0][key];
        EXPECT_EQ(base::compactJson(data), t.status);
        EXPECT_FALSE(c->micEnabled());
        EXPECT_TRUE(finish(*c));
        EXPECT_EQ(sealed.back().events[sealed.back().events.size() - 2]["micEnabled"], false);
    }
}

TEST_F(SpeechEvidenceTest, SpeechBecomesAnEventByTheRulesWithItsClip)
{
    const struct Case {
        const char* name;
        const char* transcript;
        bool interview;
        int loudSpeakers;  // of 100 readings
        bool model;
        const char* verdict;  // "" for a failed question
        const char* severity;
        std::vector<std::string> extraKeys;
        const char* note;
        bool screenshot;
    } cases[] = {
        {"interview", "The answer is B.", true, 0, false, "", "context", {}, nullptr, false},
        {"from the speakers", "The answer is B.", false, 51, false, "", "context", {"note"}, "speaker_audio", false},
        {"answer words", "I think the answer is B, option c.", false, 0, false, "", "flag", {"answerWords"}, nullptr, true},
        {"keywords, no model", "This chemistry lab is hard.", false, 0, false, "", "context", {"keywords"}, nullptr,
         false},
        {"keywords, model says answers", "Chemistry titration needs twelve drops.", false, 0, true, "answers", "flag",
         {"keywords", "model"}, nullptr, true},
        {"keywords, model fails", "Chemistry titration needs twelve drops.", false, 0, true, "", "context",
         {"keywords", "model"}, nullptr, false},
        {"nothing of note", "Could you close the window please.", false, 0, false, "", "context", {}, nullptr, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        judged.clear();
        modelRuns = t.model;
        verdict = QString::fromLatin1(t.verdict);
        session::SessionDescriptor descriptor = listeningDescriptor();
        if (t.interview)
            descriptor.mode = QStringLiteral("interview");
        auto c = start(descriptor);
        speakersPlayed(t.loudSpeakers);
        const monitor::SpeechSegment heard = segment(t.transcript, 10);
        worker->sendMessage(heard);
        ASSERT_TRUE(loop.runUntil([&] { return !eventsOf(*c, "speech").empty(); }));
        const base::Json event = eventsOf(*c, "speech").front();
        EXPECT_EQ(event["severity"], t.severity);
        EXPECT_EQ(base::jsonText(event["t"]), base::utcTimeText(base::WallTime(std::chrono::milliseconds(heard.endMs))));
        std::vector<std::string> keys;
        for (auto entry = event.begin(); entry != event.end(); ++entry)
            keys.push_back(entry.key());
        std::vector<std::string> expected = {"kind", "severity", "t", "text", "lang", "seconds", "speakerActivity"};
        expected.insert(expected.end(), t.extraKeys.begin(), t.extraKeys.end());
        expected.insert(expected.end(), {"files", "seq"});
        // The log adds its chain fields after these.
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected);
        EXPECT_EQ(event["text"], t.transcript);
        EXPECT_EQ(event["lang"], "en");
        EXPECT_EQ(event["seconds"], 10);
        EXPECT_EQ(event["speakerActivity"], t.loudSpeakers / 100.0);
        if (t.note) {
            EXPECT_EQ(event["note"], t.note);
        }
        if (t.model) {
            EXPECT_EQ(event["model"], *t.verdict ? t.verdict : "error");
        }
        EXPECT_EQ(judged.size(), t.model ? 1u : 0u);
        // The clip and its transcript, and the screenshot of a flag.
        QStringList paths;
        for (const base::Json& file : event["files"])
            paths.append(base::jsonText(file["path"]));
        const QString folder = c->run()->folder();
        const QString wav = paths.filter(QStringLiteral("-speech.wav")).value(0);
        const QString txt = paths.filter(QStringLiteral("-speech.txt")).value(0);
        EXPECT_TRUE(wav.startsWith(QStringLiteral("files/audio/"))) << paths.join(' ').toStdString();
        EXPECT_EQ(readFile(QDir(folder).filePath(wav)), monitor::encodeAdpcmWav(heard.pcm, 16000));
        EXPECT_EQ(readFile(QDir(folder).filePath(txt)), QByteArray(t.transcript));
        EXPECT_EQ(!paths.filter(QStringLiteral("-speech-at.jpg")).isEmpty(), t.screenshot);
        EXPECT_EQ(c->counters().speechSegments, 1);
        EXPECT_TRUE(finish(*c));
    }
}

TEST_F(SpeechEvidenceTest, TranscriptsGoToTheSessionsModelWhileItRuns)
{
    verdict = QStringLiteral("answers");
    for (const bool modelRunning : {true, false}) {
        SCOPED_TRACE(modelRunning ? "model running" : "model ended");
        judged.clear();
        auto c = start(listeningDescriptor(), false);
        c->attachModel(monitor::ModelClient{});
        if (!modelRunning)
            c->markModelEnded();
        worker->sendMessage(segment("Chemistry titration needs twelve drops."));
        ASSERT_TRUE(loop.runUntil([&] { return !eventsOf(*c, "speech").empty(); }));
        const base::Json event = eventsOf(*c, "speech").front();
        EXPECT_EQ(judged.size(), modelRunning ? 1u : 0u);
        EXPECT_EQ(event["severity"], modelRunning ? "flag" : "context");
        EXPECT_EQ(event.contains("model"), modelRunning);
        c->attachModel(std::nullopt);  // no server runs behind this client for the end to stop
        EXPECT_TRUE(finish(*c));
    }
}

TEST_F(SpeechEvidenceTest, TypingNoKeyPressExplainsIsEvidence)
{
    const struct Case {
        const char* name;
        std::int64_t keyBeforeStartMs;  // 0: no key press
        int loudSpeakers;
        const char* severity;  // nullptr: nothing written
        bool screenshot;
    } cases[] = {
        {"a key press 800 ms before", 800, 0, nullptr, false},
        {"no key press", 0, 0, "flag", true},
        {"from the speakers", 0, 31, "context", false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        auto c = start(listeningDescriptor());
        speakersPlayed(t.loudSpeakers);
        monitor::TypingSound sound;
        sound.endMs = nowMs();
        sound.startMs = sound.endMs - 9900;
        sound.pcm = QByteArray(9900 * 32, '\x21');
        sound.score = 0.876;
        // The host counts ticks from its own start; the controller moves them onto the wall clock.
        const std::int64_t offset = nowMs() - hostTick;
        if (t.keyBeforeStartMs)
            hostKeyTicks = {sound.startMs - t.keyBeforeStartMs - offset};
        worker->sendMessage(sound);
        loop.runUntilIdle();
        if (t.severity) {
            ASSERT_TRUE(loop.runUntil([&] { return !eventsOf(*c, "keyboard_sound_without_input").empty(); }));
        }
        const std::vector<base::Json> events = eventsOf(*c, "keyboard_sound_without_input");
        EXPECT_EQ(inputCalls, (std::vector<QString>{QStringLiteral("tickNow"), QStringLiteral("takeKeyboardTicks")}));
        inputCalls.clear();
        if (!t.severity) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(c->counters().keyboardEvents, 0);
            EXPECT_TRUE(finish(*c));
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        const base::Json& event = events[0];
        EXPECT_EQ(event["severity"], t.severity);
        EXPECT_EQ(event["seconds"], 10);
        EXPECT_EQ(event["score"], 0.88);
        EXPECT_EQ(event["speakerActivity"], t.loudSpeakers / 100.0);
        EXPECT_EQ(event.contains("note"), t.loudSpeakers > 0);
        QStringList paths;
        for (const base::Json& file : event["files"])
            paths.append(base::jsonText(file["path"]));
        const QString wav = paths.filter(QStringLiteral("-keyboard.wav")).value(0);
        EXPECT_EQ(readFile(QDir(c->run()->folder()).filePath(wav)), monitor::encodeAdpcmWav(sound.pcm, 16000));
        EXPECT_EQ(!paths.filter(QStringLiteral("-at.jpg")).isEmpty(), t.screenshot);
        EXPECT_EQ(c->counters().keyboardEvents, 1);
        EXPECT_TRUE(finish(*c));
    }
}

}  // namespace

// The transcript question, asked of the stand-in model server.
TEST(JudgeTranscript, AsksTheThreeOptionsAndReadsTheLetter)
{
    testsupport::ManualLoop loop;
    modeltest::ModelFolder folder;
    QJsonArray answers;
    for (const char* answer : {R"({"option":"A"})", R"({"option":"B"})", R"({"option":"C"})", R"({"option":"D"})",
                               "no json"})
        answers.append(QJsonObject{{QStringLiteral("content"), QString::fromLatin1(answer)}});
    folder.setScript(QJsonObject{{QStringLiteral("answers"), answers}});
    QTcpServer free;
    ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
    monitor::ModelServiceProbes probes;
    probes.memoryStatus = [] { return platform::MemoryStatus{8ull << 30, 16ull << 30}; };
    probes.preferredPort = free.serverPort();
    free.close();
    const base::Future<monitor::ModelServiceStart> started = monitor::startModelService(
        1, core::MachineTier{8, 16384, true},
        monitor::ModelFiles{folder.serverProgram(), folder.model(), folder.projector()}, probes);
    ASSERT_TRUE(modeltest::drive(loop, started));
    ASSERT_TRUE(started.result().client) << started.result().status.dump();
    const monitor::ModelClient client = *started.result().client;

    const QStringList keywords = {QStringLiteral("chemistry"), QStringLiteral("titration")};
    const struct {
        const char* verdict;  // nullptr: the question fails
    } cases[] = {{"answers"}, {"topic"}, {"unrelated"}, {nullptr}, {nullptr}};
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.verdict ? expected.verdict : "failure");
        base::Future<QString> asked =
            controller::judgeTranscript(client, keywords, QStringLiteral("Titration needs twelve drops."));
        ASSERT_TRUE(loop.runUntilComplete(asked, 30s));
        if (expected.verdict)
            EXPECT_EQ(asked.result(), QString::fromLatin1(expected.verdict));
        else
            EXPECT_TRUE(asked.hasError());
    }

    base::Json request;
    for (const QJsonObject& line : folder.records()) {
        if (line.contains(QStringLiteral("raw"))) {
            request = base::parseJson(line[QStringLiteral("raw")].toString().toUtf8());
            break;
        }
    }
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(request["max_tokens"], 20);
    EXPECT_EQ(request["messages"][0]["content"],
              "You read a transcript of speech heard near a student during an online exam. Pick the option that best "
              "describes it. Reply with JSON only.");
    EXPECT_EQ(request["messages"][1]["content"],
              base::Json::array({base::Json{
                  {"type", "text"},
                  {"text", "Exam subject: chemistry, titration\nTranscript: \"Titration needs twelve drops.\"\n\n"
                           "Options:\nA. Someone is giving, asking for or discussing answers to exam questions\n"
                           "B. Someone is talking about the subject but not about answers, for example reading a "
                           "question aloud\nC. Everyday talk unrelated to the exam"}}}));
    EXPECT_EQ(base::compactJson(request["response_format"]["json_schema"]["schema"]),
              R"({"type":"object","properties":{"option":{"type":"string","enum":["A","B","C"]}},"required":["option"]})");
    const base::Future<void> stopped = monitor::stopModelService(client);
    loop.runUntilComplete(stopped, 30s);
}
