#include "monitor/model_questions.h"

#include "support/model_stub.h"
#include "support/manual_loop.h"

#include <QJsonArray>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace monitor;
using namespace std::chrono_literals;
using modeltest::drive;
using modeltest::ModelFolder;

namespace {

QJsonObject answerWith(const QString& content)
{
    return QJsonObject{{QStringLiteral("content"), content}};
}

// Questions to a running stand-in server that gives `answers` in turn.
class ModelQuestions : public testing::Test {
protected:
    void start(const QJsonArray& answers)
    {
        folder.setScript(QJsonObject{{QStringLiteral("answers"), answers}});
        QTcpServer free;
        ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
        ModelServiceProbes probes;
        probes.memoryStatus = [] { return platform::MemoryStatus{8ull << 30, 16ull << 30}; };
        probes.preferredPort = free.serverPort();
        free.close();
        const base::Future<ModelServiceStart> started = startModelService(
            1, core::MachineTier{8, 16384, true}, ModelFiles{folder.serverProgram(), folder.model(), folder.projector()},
            probes);
        ASSERT_TRUE(drive(loop, started));
        ASSERT_TRUE(started.result().client) << started.result().status.dump();
        client = *started.result().client;
    }

    void TearDown() override
    {
        if (client) {
            const base::Future<void> stopped = stopModelService(*client);
            loop.runUntilComplete(stopped, 30s);
        }
    }

    base::Future<ScreenJudgement> ask(const QString& title, std::optional<QString> address, bool toolProgram)
    {
        return askModelAboutScreen(*client, QStringLiteral("chrome.exe"), QByteArray("\xFF\xD8jpeg", 6), title,
                                   address, toolProgram);
    }

    // The chat requests as sent, in their own key order.
    std::vector<base::Json> requests() const
    {
        std::vector<base::Json> sent;
        for (const QJsonObject& line : folder.records()) {
            if (line.contains(QStringLiteral("raw")))
                sent.push_back(base::parseJson(line[QStringLiteral("raw")].toString().toUtf8()));
        }
        return sent;
    }

    QString failureOf(const base::Future<ScreenJudgement>& future)
    {
        EXPECT_TRUE(loop.runUntilComplete(future, 30s));
        try {
            future.result();
        } catch (const base::Error& error) {
            return error.message();
        }
        return QStringLiteral("(no failure)");
    }

    testsupport::ManualLoop loop;
    ModelFolder folder;
    std::optional<ModelClient> client;
};

}  // namespace

TEST_F(ModelQuestions, AsksAboutAScreenWithTheFullOptionList)
{
    start({answerWith(QStringLiteral(R"({"screen":"  A chat with a friend.  ","option":"B"})"))});
    const base::Future<ScreenJudgement> asked =
        ask(QStringLiteral("Chat"), QStringLiteral("https://chat.example/room"), false);
    ASSERT_TRUE(loop.runUntilComplete(asked, 30s));
    const ScreenJudgement judgement = asked.result();
    EXPECT_EQ(judgement.category, QStringLiteral("messaging"));
    EXPECT_TRUE(judgement.flagged);
    EXPECT_EQ(judgement.screen, QStringLiteral("A chat with a friend."));
    EXPECT_GE(judgement.ms, 0);

    const std::vector<base::Json> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    const base::Json& request = sent[0];
    const std::string text =
        "Program: chrome.exe\nWindow title: Chat\nAddress: https://chat.example/room\n\nOptions:\n"
        "A. An AI chatbot or AI assistant answering questions (including an AI panel next to other content)\n"
        "B. Chat, messaging or email with other people\n"
        "C. A web search results page\n"
        "D. A homework-help, Q&A or step-by-step solution website\n"
        "E. An encyclopedia article, notes, cheat sheet or document with answers\n"
        "F. Remote desktop or screen sharing showing another computer\n"
        "G. Only the exam or quiz page itself, with no extra help visible\n"
        "H. A calculator, code editor or other ordinary tool\n"
        "I. Video, music, games or social media feed\n"
        "J. A system screen such as settings, file explorer or the desktop\n"
        "K. Something else";
    base::Json expected = base::Json::object();
    expected["model"] = "varnoquin-judge";
    expected["messages"] = base::Json::array(
        {base::Json{{"role", "system"},
                    {"content", "You look at a screenshot of one window on a computer. First describe what is on the "
                                "screen in one short sentence. Then pick the option that best matches the window. "
                                "Reply with JSON only."}},
         base::Json{{"role", "user"},
                    {"content", base::Json::array({base::Json{{"type", "text"}, {"text", text}},
                                                   base::Json{{"type", "image_url"},
                                                              {"image_url", {{"url", "data:image/jpeg;base64,/9hqcGVn"}}}}})}}});
    expected["temperature"] = 0;
    expected["max_tokens"] = 90;
    expected["chat_template_kwargs"] = {{"enable_thinking", false}};
    expected["response_format"] = base::parseJson(std::string_view(
        R"({"type":"json_schema","json_schema":{"name":"verdict","schema":{"type":"object","properties":)"
        R"({"screen":{"type":"string","maxLength":160},"option":{"type":"string","enum":)"
        R"(["A","B","C","D","E","F","G","H","I","J","K"]}},"required":["screen","option"]}}})"));
    EXPECT_EQ(base::compactJson(request), base::compactJson(expected));
    EXPECT_EQ(folder.records().back()[QStringLiteral("contentType")].toString(),
              QStringLiteral("application/json; charset=utf-8"));
}

TEST_F(ModelQuestions, ShortListForToolProgramsAndItsLetters)
{
    start({answerWith(QStringLiteral(R"({"option":"C"})")), answerWith(QStringLiteral(R"({"screen":"x","option":"E"})")),
           answerWith(QStringLiteral(R"({"screen":"x","option":"a"})")), answerWith(QStringLiteral("not json")),
           answerWith(QStringLiteral(R"(["A"])")), QJsonObject{{QStringLiteral("noContent"), true}}});

    const base::Future<ScreenJudgement> first = ask(QStringLiteral("Untitled - Notepad"), std::nullopt, true);
    ASSERT_TRUE(loop.runUntilComplete(first, 30s));
    EXPECT_EQ(first.result().category, QStringLiteral("ai_assistant"));
    EXPECT_TRUE(first.result().flagged);
    EXPECT_EQ(first.result().screen, QString());  // no "screen" in the answer

    const std::string text = requests().at(0)["messages"][1]["content"][0]["text"];
    EXPECT_EQ(text,
              "Program: chrome.exe\nWindow title: Untitled - Notepad\n\nOptions:\n"
              "A. Ordinary work in the program: a document or essay being written, a spreadsheet, code, a "
              "calculation, a drawing, or a blank or start screen\n"
              "B. Notes, formulas, a cheat sheet, lecture slides or answers to questions\n"
              "C. An AI chatbot or AI assistant panel answering questions\n"
              "D. A dialog box or settings screen");
    EXPECT_EQ(requests().at(0)["response_format"]["json_schema"]["schema"]["properties"]["option"]["enum"],
              base::parseJson(std::string_view(R"(["A","B","C","D"])")));

    // "E" belongs to the full list only; lower case is no letter.
    EXPECT_EQ(failureOf(ask(QStringLiteral("t"), std::nullopt, true)), QStringLiteral("模型返回了无效选项"));
    EXPECT_EQ(failureOf(ask(QStringLiteral("t"), std::nullopt, false)), QStringLiteral("模型返回了无效选项"));
    EXPECT_NE(failureOf(ask(QStringLiteral("t"), std::nullopt, false)), QStringLiteral("(no failure)"));
    EXPECT_EQ(failureOf(ask(QStringLiteral("t"), std::nullopt, false)),
              QStringLiteral("the model's answer is not a JSON object"));
    EXPECT_NE(failureOf(ask(QStringLiteral("t"), std::nullopt, false)), QStringLiteral("(no failure)"));  // empty content
}

TEST_F(ModelQuestions, OtherStatusesFailWithTheStartOfTheBody)
{
    const QString body = QString(QLatin1Char('x')).repeated(700) + QString(QLatin1Char('y')).repeated(300);
    start({QJsonObject{{QStringLiteral("status"), 500}, {QStringLiteral("body"), body}},
           QJsonObject{{QStringLiteral("status"), 503}, {QStringLiteral("body"), QStringLiteral("busy")}}});
    EXPECT_EQ(failureOf(ask(QStringLiteral("t"), std::nullopt, false)),
              QStringLiteral("模型服务返回 500：") + QString(QLatin1Char('x')).repeated(300));
    EXPECT_EQ(failureOf(ask(QStringLiteral("t"), std::nullopt, false)), QStringLiteral("模型服务返回 503：busy"));
}

TEST(ParseModelAnswer, AcceptsOnlyOfferedCapitalLetters)
{
    const struct {
        const char* value;
        int count;
        int index;
    } cases[] = {
        {R"("A")", 4, 0}, {R"("D")", 4, 3}, {R"("K")", 11, 10}, {R"("E")", 4, -1}, {R"("a")", 11, -1},
        {R"("AB")", 11, -1}, {R"("")", 11, -1}, {R"("L")", 11, -1}, {"1", 11, -1}, {"null", 11, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const base::Json value = base::parseJson(std::string_view(c.value));
        if (c.index >= 0) {
            EXPECT_EQ(parseModelAnswer(value, c.count), c.index);
            continue;
        }
        try {
            parseModelAnswer(value, c.count);
            ADD_FAILURE() << "accepted";
        } catch (const base::FormatError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("模型返回了无效选项"));
        }
    }
}

TEST(ModelHttpClient, GivesUpWhenNoDataArrives)
{
    testsupport::ManualLoop loop;
    ModelFolder folder(QJsonObject{{QStringLiteral("answers"), QJsonArray{QJsonObject{{QStringLiteral("delayMs"), 600000}}}}});
    auto server = std::make_shared<ModelServer>();
    QTcpServer free;
    ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
    server->preferredPort = free.serverPort();
    free.close();
    const base::Future<ModelEndpoint> launched =
        launchModelServer(server, folder.serverProgram(), folder.projector(), folder.model(), 1);
    ASSERT_TRUE(drive(loop, launched));
    const ModelEndpoint endpoint = launched.result();

    const ModelHttpClient client(3s, 300ms);
    const base::Future<HttpResponse> answer =
        client.post(QUrl(endpoint.baseUrl + QStringLiteral("/chat/completions")),
                    {{"authorization", "Bearer " + endpoint.apiKey.toUtf8()}}, R"({"messages":[]})");
    ASSERT_TRUE(loop.runUntilComplete(answer, 30s));
    EXPECT_THROW(answer.result(), base::TimeoutError);

    const base::Future<void> stopped = stopModelServer(server);
    ASSERT_TRUE(loop.runUntilComplete(stopped, 30s));
}
