// The real model server, built from source, on the tiny fixture model. The
// fixture has no vision projector (none can be had here), so the server runs
// with an empty projector path, which it reads as none.
#include "monitor/model_questions.h"
#include "monitor/model_server.h"
#include "monitor/model_service.h"

#include "base/errors.h"
#include "support/free_port.h"
#include "support/manual_loop.h"
#include "support/model_stub.h"
#include "support/model_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace monitor;
using namespace std::chrono_literals;
using modeltest::drive;

namespace {

class RealModelServer : public testing::Test {
protected:
    void SetUp() override
    {
        program = testsupport::builtModelServer();
        if (program.isEmpty())
            GTEST_SKIP() << "the model server was not built: run scripts/install-model-server";
        model = testsupport::fixtureModel();
        ASSERT_FALSE(model.isEmpty());
    }

    std::shared_ptr<ModelServer> newServer()
    {
        auto server = std::make_shared<ModelServer>();
        server->preferredPort = testsupport::freeLoopbackPort();
        return server;
    }

    // A client of a ready server, as the model service makes it.
    ModelClient launch(const std::shared_ptr<ModelServer>& server, const QString& projector = {})
    {
        const base::Future<ModelEndpoint> launched = launchModelServer(server, program, projector, model, 2);
        EXPECT_TRUE(drive(loop, launched));
        EXPECT_FALSE(launched.hasError()) << base::errorMessage(launched.error()).toStdString();
        return ModelClient{server, launched.hasError() ? ModelEndpoint{} : launched.result()};
    }

    void stop(const std::shared_ptr<ModelServer>& server)
    {
        const base::Future<void> stopped = stopModelServer(server);
        ASSERT_TRUE(loop.runUntilComplete(stopped, 30s));
        stopped.result();
    }

    static QList<QByteArray> procList(qint64 pid, const char* what)
    {
        QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QList<QByteArray> items = file.readAll().split('\0');
        if (!items.isEmpty() && items.back().isEmpty())
            items.pop_back();
        return items;
    }

    static bool hasEnded(qint64 pid) { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

    testsupport::ManualLoop loop;
    QString program;
    QString model;
};

}  // namespace

TEST_F(RealModelServer, ReadsTheKeyFromItsEnvironmentAndRefusesAWrongOne)
{
    const auto server = newServer();
    const ModelClient client = launch(server);
    ASSERT_TRUE(server->process);
    const qint64 pid = server->process->processId();

    // The command line as the server got it: the key is not on it.
    QStringList arguments;
    for (const QByteArray& argument : procList(pid, "cmdline"))
        arguments.push_back(QString::fromUtf8(argument));
    const QStringList expected = {
        program, "-m", model, "--mmproj", "", "--image-max-tokens", "256", "--host", "127.0.0.1", "--port",
        QString::number(server->port), "--alias", "varnoquin-judge", "--log-disable", "--no-webui", "--no-warmup",
        "--jinja", "--reasoning-budget", "0", "--chat-template-kwargs", R"({"enable_thinking":false})", "-c", "4096",
        "-np", "1", "-t", "2", "-tb", "2", "--prio", "-1", "--cache-ram", "0", "-ngl", "0"};
    EXPECT_EQ(arguments, expected);
    EXPECT_TRUE(procList(pid, "environ").contains("LLAMA_API_KEY=" + client.endpoint.apiKey.toUtf8()));

    // The server enforces the key it read there.
    const struct {
        QString key;
        int status;
    } cases[] = {
        {client.endpoint.apiKey, 200},
        {QStringLiteral("invalid-") + client.endpoint.apiKey, 401},
        {QString(), 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const base::Future<int> probed = probeModelsEndpoint(client.http, client.endpoint, c.key);
        ASSERT_TRUE(loop.runUntilComplete(probed, 30s));
        EXPECT_EQ(probed.result(), c.status);
    }

    stop(server);
    EXPECT_TRUE(hasEnded(pid));
}

TEST_F(RealModelServer, ServiceStartReportsTheLoadedModel)
{
    ModelServiceProbes probes;
    probes.memoryStatus = [] { return platform::MemoryStatus{4096ull << 20, 8192ull << 20}; };
    probes.preferredPort = testsupport::freeLoopbackPort();
    const base::Future<ModelServiceStart> started =
        startModelService(3, core::MachineTier{8, 16384, true}, ModelFiles{program, model, QString()}, probes);
    ASSERT_TRUE(drive(loop, started));
    const ModelServiceStart start = started.result();
    ASSERT_TRUE(start.client);
    EXPECT_EQ(start.status["enabled"], true);
    EXPECT_EQ(start.status["model"], "fixture.gguf");
    EXPECT_EQ(start.status["threads"], 3);
    EXPECT_TRUE(start.status["loadMs"].is_number_integer());
    const base::Future<void> stopped = stopModelService(*start.client);
    ASSERT_TRUE(loop.runUntilComplete(stopped, 30s));
}

TEST_F(RealModelServer, AProjectorFileThatIsNoProjectorEndsTheStart)
{
    QTemporaryDir folder;
    const QString projector = folder.filePath(QStringLiteral("mmproj-Q8_0.gguf"));
    QFile file(projector);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("GGUF but not really");
    file.close();

    const auto server = newServer();
    const base::Future<ModelEndpoint> launched = launchModelServer(server, program, projector, model, 1);
    const auto before = loop.now();
    ASSERT_TRUE(drive(loop, launched));
    ASSERT_TRUE(launched.hasError());
    EXPECT_EQ(base::errorMessage(launched.error()), QStringLiteral("模型服务启动失败"));
    EXPECT_LT(loop.now() - before, 100s);  // the server's end was noticed, not the limit
    EXPECT_FALSE(server->process);
}

TEST_F(RealModelServer, AnswersThatAreNoVerdictAndImagesItCannotSeeFail)
{
    const auto server = newServer();
    const ModelClient client = launch(server);

    // The screen question's schema and token limit, as text alone: the
    // gibberish runs out of tokens inside the description.
    const base::Json schema = base::parseJson(std::string_view(
        R"({"type":"object","properties":{"screen":{"type":"string","maxLength":160},)"
        R"("option":{"type":"string","enum":["A","B","C","D","E","F","G","H","I","J","K"]}},)"
        R"("required":["screen","option"]})"));
    const base::Json content = base::Json::array(
        {base::Json{{"type", "text"}, {"text", "Program: chrome.exe\nWindow title: Homework\n\nOptions:\nA. Chat"}}});
    const base::Future<QString> answered =
        sendChatCompletion(client, 90, schema, QStringLiteral("Reply with JSON only."), content);
    ASSERT_TRUE(drive(loop, answered));
    ASSERT_FALSE(answered.hasError()) << base::errorMessage(answered.error()).toStdString();
    const QString answer = answered.result();
    SCOPED_TRACE(answer.toStdString());
    EXPECT_TRUE(answer.startsWith(QLatin1Char('{')));  // held to the schema's form, cut short
    EXPECT_THROW(readScreenAnswer(answer, false), base::FormatError);

    // A screenshot needs the vision projector the server does not have.
    const base::Future<ScreenJudgement> asked = askModelAboutScreen(
        client, QStringLiteral("chrome.exe"), QByteArray::fromHex("ffd8ffd9"), QStringLiteral("Homework"));
    ASSERT_TRUE(drive(loop, asked));
    ASSERT_TRUE(asked.hasError());
    try {
        std::rethrow_exception(asked.error());
    } catch (const ModelHttpError& error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_TRUE(error.message().contains(QStringLiteral("image input is not supported")))
            << error.message().toStdString();
    }
    stop(server);
}

TEST_F(RealModelServer, EndsWithTheProgramThatOwnsIt)
{
    QProcess owner;
    owner.setProcessChannelMode(QProcess::SeparateChannels);
    owner.start(QStringLiteral(VQ_TOOLS_DIR "/owned-job-parent"),
                {program, QStringLiteral("-m"), model, QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                 QStringLiteral("--port"), QString::number(testsupport::freeLoopbackPort()),
                 QStringLiteral("--log-disable")});
    ASSERT_TRUE(owner.waitForStarted(10000));
    ASSERT_TRUE(loop.runUntil([&] { return owner.canReadLine(); }, 30s));
    const QByteArray line = owner.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("child ")) << line.toStdString();
    const qint64 child = line.mid(6).toLongLong();
    ASSERT_FALSE(hasEnded(child));

    ::kill(static_cast<pid_t>(owner.processId()), SIGKILL);  // no clean-up of any kind
    EXPECT_TRUE(owner.waitForFinished(30000));
    EXPECT_TRUE(loop.runUntil([&] { return hasEnded(child); }, 30s));
}
