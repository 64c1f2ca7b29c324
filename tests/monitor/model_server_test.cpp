#include "monitor/model_server.h"

#include "base/errors.h"
#include "support/free_port.h"
#include "support/manual_loop.h"
#include "support/model_stub.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>


using namespace monitor;
using namespace std::chrono_literals;
using modeltest::drive;
using modeltest::ModelFolder;

namespace {

QString failureOf(const base::Future<ModelEndpoint>& future)
{
    try {
        future.result();
    } catch (const base::Error& error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

std::shared_ptr<ModelServer> newServer()
{
    auto server = std::make_shared<ModelServer>();
    server->preferredPort = testsupport::freeLoopbackPort();
    return server;
}

base::Future<ModelEndpoint> launch(const std::shared_ptr<ModelServer>& server, const ModelFolder& folder, int threads = 2)
{
    return launchModelServer(server, folder.serverProgram(), folder.projector(), folder.model(), threads);
}

// The process is gone and reaped.
bool hasEnded(qint64 pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

}  // namespace

TEST(ModelServer, LocatesTheThreeFilesBesideTheProgram)
{
    ModelFolder folder;
    const std::optional<ModelFiles> files = locateModelFiles(folder.path());
    ASSERT_TRUE(files);
    EXPECT_EQ(files->serverProgram, folder.serverProgram());
    EXPECT_EQ(files->model, folder.model());
    EXPECT_EQ(files->projector, folder.projector());

    for (const QString& missing : {folder.serverProgram(), folder.model(), folder.projector()}) {
        SCOPED_TRACE(missing.toStdString());
        ModelFolder other;
        const QString path = QString(missing).replace(folder.path(), other.path());
        ASSERT_TRUE(QFile::remove(path));
        EXPECT_FALSE(locateModelFiles(other.path()));
        ASSERT_TRUE(QDir().mkdir(path));  // a folder of that name is no file
        EXPECT_FALSE(locateModelFiles(other.path()));
    }
}

TEST(ModelServer, TakesThePreferredPortUnlessSomethingListensThere)
{
    testsupport::ManualLoop loop;
    const int preferred = testsupport::freeLoopbackPort();
    const base::Future<int> free = selectFreePort(preferred);
    ASSERT_TRUE(loop.runUntilComplete(free));
    EXPECT_EQ(free.result(), preferred);

    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, static_cast<quint16>(preferred)));
    const base::Future<int> taken = selectFreePort(preferred);
    ASSERT_TRUE(loop.runUntilComplete(taken));
    EXPECT_NE(taken.result(), preferred);
    QTcpServer chosen;
    EXPECT_TRUE(chosen.listen(QHostAddress::LocalHost, static_cast<quint16>(taken.result())));
}

TEST(ModelServer, StartsTheServerWithItsCommandLineAndStopsIt)
{
    testsupport::ManualLoop loop;
    ModelFolder folder(QJsonObject{{QStringLiteral("loadMs"), 300}});
    const auto server = newServer();
    const base::Future<ModelEndpoint> launched = launch(server, folder, 3);
    ASSERT_TRUE(drive(loop, launched));
    const ModelEndpoint endpoint = launched.result();
    EXPECT_EQ(endpoint.baseUrl, QStringLiteral("http://127.0.0.1:%1/v1").arg(server->preferredPort));
    EXPECT_EQ(server->port, server->preferredPort);
    EXPECT_EQ(endpoint.model, QStringLiteral("varnoquin-judge"));
    EXPECT_EQ(endpoint.apiKey.size(), 44);
    EXPECT_TRUE(endpoint.apiKey.endsWith(QLatin1Char('=')));
    EXPECT_FALSE(endpoint.apiKey.contains(QLatin1Char('+')) || endpoint.apiKey.contains(QLatin1Char('/')));
    EXPECT_NE(endpoint.apiKey, makeModelApiKey());

    const std::vector<QJsonObject> records = folder.records();
    ASSERT_FALSE(records.empty());
    const QStringList expected = {
        "-m", folder.model(), "--mmproj", folder.projector(), "--image-max-tokens", "256", "--host", "127.0.0.1",
        "--port", QString::number(server->port), "--alias", "varnoquin-judge", "--log-disable", "--no-webui",
        "--no-warmup", "--jinja", "--reasoning-budget", "0", "--chat-template-kwargs", R"({"enable_thinking":false})",
        "-c", "4096", "-np", "1", "-t", "3", "-tb", "3", "--prio", "-1", "--cache-ram", "0", "-ngl", "0"};
    EXPECT_EQ(records[0][QStringLiteral("args")].toVariant().toStringList(), expected);
    EXPECT_TRUE(records[0][QStringLiteral("keyFromEnvironment")].toBool());

    ASSERT_TRUE(server->process);
    const qint64 pid = server->process->processId();
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath(),
              QFileInfo(folder.path() + QStringLiteral("/data/runtime")).canonicalFilePath());
    EXPECT_TRUE(server->job.hasJob());

    const base::Future<ModelEndpoint> second = launch(server, folder);
    ASSERT_TRUE(drive(loop, second));
    EXPECT_EQ(failureOf(second), QStringLiteral("模型服务已经在运行"));

    bool toldOfExit = false;
    server->onExit = [&toldOfExit](int) { toldOfExit = true; };
    const base::Future<void> stopped = stopModelServer(server);
    ASSERT_TRUE(loop.runUntilComplete(stopped, 30s));
    stopped.result();
    EXPECT_FALSE(server->process);
    EXPECT_FALSE(server->job.hasJob());
    EXPECT_FALSE(toldOfExit);  // a stop is no end of the server's own
    EXPECT_TRUE(hasEnded(pid));
}

TEST(ModelServer, NeverReadyWhileAWrongKeyIsAccepted)
{
    testsupport::ManualLoop loop;
    ModelFolder folder(QJsonObject{{QStringLiteral("acceptAnyKey"), true}});
    const auto server = newServer();
    const base::Future<ModelEndpoint> launched = launch(server, folder);
    ASSERT_TRUE(drive(loop, launched, 120s));
    EXPECT_EQ(failureOf(launched), QStringLiteral("模型服务启动失败"));
    EXPECT_FALSE(server->process);
    EXPECT_FALSE(server->job.hasJob());
}

TEST(ModelServer, FailsWhenTheServerEndsOrCannotStart)
{
    testsupport::ManualLoop loop;
    {
        ModelFolder folder(QJsonObject{{QStringLiteral("loadMs"), 600000}, {QStringLiteral("exitAfterMs"), 200},
                                       {QStringLiteral("exitCode"), 7}});
        const auto server = newServer();
        std::optional<int> told;
        server->onExit = [&told](int code) { told = code; };
        const auto before = loop.now();
        const base::Future<ModelEndpoint> launched = launch(server, folder);
        ASSERT_TRUE(drive(loop, launched));
        EXPECT_EQ(failureOf(launched), QStringLiteral("模型服务启动失败"));
        EXPECT_LT(loop.now() - before, 100s);  // the end was noticed, not the limit
        EXPECT_EQ(told, 7);
        EXPECT_FALSE(server->process);
    }
    {
        ModelFolder folder;
        QFile::remove(folder.serverProgram());
        QFile notAProgram(folder.serverProgram());
        ASSERT_TRUE(notAProgram.open(QIODevice::WriteOnly));
        notAProgram.close();
        const auto server = newServer();
        const base::Future<ModelEndpoint> launched = launch(server, folder);
        ASSERT_TRUE(drive(loop, launched));
        EXPECT_EQ(failureOf(launched), QStringLiteral("模型服务启动失败"));
        EXPECT_FALSE(server->process);
    }
}

TEST(ModelServer, StopEndsAServerThatIgnoresTheRequest)
{
    testsupport::ManualLoop loop;
    ModelFolder folder(QJsonObject{{QStringLiteral("ignoreTerm"), true}});
    const auto server = newServer();
    const base::Future<ModelEndpoint> launched = launch(server, folder);
    ASSERT_TRUE(drive(loop, launched));
    launched.result();
    const qint64 pid = server->process->processId();

    const base::Future<void> stopped = stopModelServer(server);
    loop.runUntilIdle();
    EXPECT_FALSE(stopped.isReady());
    loop.advance(10s);  // the wait for the process runs out; the job ends it
    ASSERT_TRUE(loop.runUntilComplete(stopped, 30s));
    stopped.result();
    EXPECT_EQ(server->exitCode, -1);
    EXPECT_FALSE(server->process);
    EXPECT_TRUE(hasEnded(pid));

    // A server that already ended: nothing to end, but the job is still closed.
    server->job.ensureJob();
    const base::Future<void> again = stopModelServer(server);
    ASSERT_TRUE(loop.runUntilComplete(again));
    EXPECT_FALSE(server->job.hasJob());
}

TEST(ModelServer, TellsOfAnEndOfItsOwnAndMayBeLetGoThen)
{
    testsupport::ManualLoop loop;
    ModelFolder folder;
    auto held = newServer();
    const base::Future<ModelEndpoint> launched = launch(held, folder);
    ASSERT_TRUE(drive(loop, launched));
    launched.result();
    const qint64 pid = held->process->processId();

    std::optional<int> told;
    // The owner lets go of the server as soon as it hears of the end.
    held->onExit = [&told, &held](int code) {
        told = code;
        held.reset();
    };
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(loop.runUntil([&] { return told.has_value(); }, 30s));
    EXPECT_EQ(told, -1);  // killed: no exit code of its own
    EXPECT_FALSE(held);
    loop.runUntilIdle();
}
