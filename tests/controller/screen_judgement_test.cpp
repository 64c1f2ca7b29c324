// Doubtful screens put to the local model, against the stand-in server.
#include "controller/capture_pipeline.h"
#include "controller/model_attachment.h"

#include "controller_fixture.h"
#include "evidence/evidence_run.h"
#include "monitor/screenshot_jpeg.h"
#include "support/free_port.h"
#include "support/model_stub.h"

#include <QJsonArray>

#include <turbojpeg.h>

using namespace controllertest;
using namespace std::chrono_literals;
using modeltest::ModelFolder;

namespace {

using session::Severity;

QJsonObject answering(const QJsonArray& answers)
{
    return QJsonObject{{QStringLiteral("answers"), answers}};
}

QJsonObject content(const char* text)
{
    return QJsonObject{{QStringLiteral("content"), QString::fromUtf8(text)}};
}

class ScreenJudgementTest : public ControllerTest {
protected:
    void start(const QJsonObject& script)
    {
        stub.setScript(script);
        controller = makeController(testDescriptor());
        ASSERT_EQ(begin(*controller), QString());
        monitor::ModelServiceProbes probes;
        probes.memoryStatus = [] { return platform::MemoryStatus{4096ull << 20, 8192ull << 20}; };
        probes.preferredPort = testsupport::freeLoopbackPort();
        const base::Future<monitor::ModelServiceStart> starting = monitor::startModelService(
            1, core::MachineTier{8, 16384, true},
            monitor::ModelFiles{stub.serverProgram(), stub.model(), stub.projector()}, probes);
        const base::Future<void> attached = controller::attachModelService(*controller, starting);
        ASSERT_TRUE(modeltest::drive(loop, attached));
        ASSERT_TRUE(controller->model());
    }

    // A focus change to a window outside what the session allows that no
    // catalogue category settles: the kind the model is asked about.
    session::MonitorEventRecord doubtful(const char* process = "chrome.exe", const char* title = "Step by step")
    {
        return session::newMonitorEvent(QStringLiteral("focus_change"), Severity::Context,
                                         base::Json{{"process", process},
                                                    {"title", title},
                                                    {"examPage", false},
                                                    {"url", "https://steps.example/q/17"},
                                                    {"outsideAllowed", true}},
                                         std::nullopt, true);
    }

    // Each screen a second after the last, so that their files have names of their own.
    std::int64_t capture(session::MonitorEventRecord event)
    {
        loop.advance(1s);
        base::Future<std::int64_t> capturing = controller::captureWithEvent(*controller, std::move(event), {});
        EXPECT_TRUE(loop.runUntilComplete(capturing));
        EXPECT_FALSE(capturing.hasError()) << base::errorMessage(capturing.error()).toStdString();
        return capturing.hasError() ? -1 : capturing.result();
    }

    std::vector<base::Json> events() const { return readEvents(controller->run()->folder()); }

    const base::Json* find(const std::vector<base::Json>& all, const char* kind, std::int64_t forSeq)
    {
        for (const base::Json& e : all)
            if (e["kind"] == kind && e.contains("for") && e["for"] == forSeq)
                return &e;
        return nullptr;
    }

    // Pumps real time until an event of `kind` names `forSeq`.
    bool waitForEvent(const char* kind, std::int64_t forSeq)
    {
        return loop.runUntil([&] { return find(events(), kind, forSeq) != nullptr; }, 30s);
    }

    // The chat requests that reached the stand-in.
    std::vector<QJsonObject> questions() const
    {
        std::vector<QJsonObject> asked;
        for (const QJsonObject& line : stub.records())
            if (line.contains(QStringLiteral("request")))
                asked.push_back(line[QStringLiteral("request")].toObject());
        return asked;
    }

    ModelFolder stub;
    std::unique_ptr<controller::SessionController> controller;
};

}  // namespace

TEST_F(ScreenJudgementTest, ADoubtfulScreenIsShownToTheModelAndItsVerdictLogged)
{
    start(answering({content(R"({"screen":"  A chat with a friend. ","option":"B"})")}));
    const std::int64_t seq = capture(doubtful());
    ASSERT_TRUE(waitForEvent("ai_judgment", seq));

    const std::vector<base::Json> all = events();
    const base::Json* judged = nullptr;
    for (const base::Json& e : all)
        if (e["seq"] == seq)
            judged = &e;
    ASSERT_NE(judged, nullptr);
    ASSERT_EQ((*judged)["files"].size(), 2u);  // its snapshot and its screenshot
    EXPECT_TRUE(base::jsonText((*judged)["files"][1]["path"]).endsWith(QStringLiteral("-focus_change-at.jpg")));

    const base::Json* verdict = find(all, "ai_judgment", seq);
    EXPECT_EQ((*verdict)["severity"], "flag");
    EXPECT_EQ((*verdict)["category"], "messaging");
    EXPECT_EQ((*verdict)["reason"], "A chat with a friend.");
    EXPECT_EQ((*verdict)["process"], "chrome.exe");
    EXPECT_EQ((*verdict)["title"], "Step by step");
    EXPECT_TRUE((*verdict)["ms"].is_number_integer());
    EXPECT_EQ(controller->counters().aiJudgments, 1);
    EXPECT_EQ(controller->counters().aiInFlight, 0);

    // What the model saw: the window's texts and the screen 1024 wide at quality 80.
    const std::vector<QJsonObject> asked = questions();
    ASSERT_EQ(asked.size(), 1u);
    const QJsonArray parts = asked[0][QStringLiteral("messages")].toArray()[1].toObject()[QStringLiteral("content")].toArray();
    EXPECT_EQ(parts[0].toObject()[QStringLiteral("text")].toString().section(QStringLiteral("\n\n"), 0, 0),
              QStringLiteral("Program: chrome.exe\nWindow title: Step by step\nAddress: https://steps.example/q/17"));
    const QString url = parts[1].toObject()[QStringLiteral("image_url")].toObject()[QStringLiteral("url")].toString();
    ASSERT_TRUE(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
    const QByteArray jpeg = QByteArray::fromBase64(url.mid(23).toLatin1());
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    EXPECT_EQ(tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                  static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling, &colourspace),
              0);
    tjDestroy(handle);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 576);  // 1600 x 900 in proportion
    const QByteArray sameScreen(qsizetype(screen.width) * screen.height * 4, char(0x60));
    EXPECT_EQ(jpeg, monitor::encodeJpegNow(sameScreen, screen.height, 1024, screen.width, 80));
}

TEST_F(ScreenJudgementTest, AThirdQuestionWhileTwoArePendingIsSkippedAsBusy)
{
    // The stand-in holds every answer until the session stops the model.
    start(answering({QJsonObject{{QStringLiteral("delayMs"), 600000}}}));
    const std::int64_t first = capture(doubtful());
    const std::int64_t second = capture(doubtful("firefox", "Answers"));
    const std::int64_t third = capture(doubtful("opera", "More answers"));
    EXPECT_EQ(controller->counters().aiInFlight, 2);
    const std::vector<base::Json> all = events();
    EXPECT_EQ(find(all, "ai_skipped", first), nullptr);
    EXPECT_EQ(find(all, "ai_skipped", second), nullptr);
    const base::Json* skipped = find(all, "ai_skipped", third);
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ((*skipped)["reason"], "busy");
    EXPECT_EQ((*skipped)["severity"], "info");
    // One question at a time reaches the model.
    ASSERT_TRUE(loop.runUntil([&] { return questions().size() == 1; }));
    loop.runUntilIdle();
    EXPECT_EQ(questions().size(), 1u);

    // The end waits a minute for them, then stops the model, which ends them unanswered.
    EXPECT_TRUE(finish(*controller));
    EXPECT_TRUE(loop.runUntil([&] { return controller->counters().aiInFlight == 0; }));
    EXPECT_EQ(controller->counters().aiJudgments, 0);
    const std::vector<base::Json> sealedEvents = sealed.at(0).events;
    const auto summary = std::find_if(sealedEvents.begin(), sealedEvents.end(),
                                      [](const base::Json& e) { return e["kind"] == "summary"; });
    ASSERT_NE(summary, sealedEvents.end());
    EXPECT_EQ((*summary)["aiJudgments"], 0);
    EXPECT_TRUE(sealed.at(0).problems.isEmpty()) << sealed.at(0).problems.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ScreenJudgementTest, AnswersThatAreNoVerdictBecomeErrorsAndTheSessionGoesOn)
{
    const struct {
        QJsonObject answer;
        const char* process;
        const char* error;
    } cases[] = {
        {QJsonObject{{QStringLiteral("status"), 500}, {QStringLiteral("body"), QStringLiteral("overloaded")}},
         "chrome.exe", "ai: 模型服务返回 500：overloaded"},
        {content("a chat window, I think"), "chrome.exe", nullptr},
        {content(R"({"screen":"notes","option":"L"})"), "chrome.exe", "ai: 模型返回了无效选项"},
        // A tool program gets the four options of the short list only.
        {content(R"({"screen":"an essay","option":"E"})"), "winword.exe", "ai: 模型返回了无效选项"},
    };
    QJsonArray answers;
    for (const auto& c : cases)
        answers.push_back(c.answer);
    answers.push_back(content(R"({"screen":"the exam","option":"G"})"));
    start(answering(answers));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer[QStringLiteral("content")].toString().toStdString());
        const std::int64_t seq = capture(doubtful(c.process));
        ASSERT_TRUE(waitForEvent("error", seq));
        const std::vector<base::Json> all = events();
        const base::Json* error = find(all, "error", seq);
        EXPECT_EQ((*error)["severity"], "info");
        if (c.error)
            EXPECT_EQ((*error)["error"], c.error);
        else
            EXPECT_TRUE(base::jsonText((*error)["error"]).startsWith(QStringLiteral("ai: ")));
    }
    const QJsonArray toolLetters = questions().back()[QStringLiteral("response_format")]
                                       .toObject()[QStringLiteral("json_schema")]
                                       .toObject()[QStringLiteral("schema")]
                                       .toObject()[QStringLiteral("properties")]
                                       .toObject()[QStringLiteral("option")]
                                       .toObject()[QStringLiteral("enum")]
                                       .toArray();
    EXPECT_EQ(toolLetters.size(), 4);

    // The next screen is judged as usual: not flagged.
    const std::int64_t next = capture(doubtful());
    ASSERT_TRUE(waitForEvent("ai_judgment", next));
    const std::vector<base::Json> all = events();
    const base::Json* verdict = find(all, "ai_judgment", next);
    EXPECT_EQ((*verdict)["severity"], "context");
    EXPECT_EQ((*verdict)["category"], "exam_page");
    EXPECT_EQ(controller->counters().aiJudgments, 1);
    EXPECT_TRUE(finish(*controller));
}
