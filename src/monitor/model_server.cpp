#include "monitor/model_server.h"

#include "base/async.h"
#include "base/errors.h"
#include "core/data_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <array>

namespace monitor {
namespace {

using namespace std::chrono_literals;

constexpr auto kHealthLimit = 120s;
constexpr auto kHealthPause = 250ms;
constexpr auto kStopLimit = 10s;

QString startFailed()
{
    return QStringLiteral("模型服务启动失败");
}

// The server's command line. The key is not on it: a command line is there
// for every user of the computer to read, so the key travels in the
// environment (LLAMA_API_KEY), which only the user's own processes can see.
QStringList serverArguments(const QString& model, const QString& projector, int port, int threadCount)
{
    const QString threads = QString::number(threadCount);
    return {QStringLiteral("-m"), model,
            QStringLiteral("--mmproj"), projector,
            QStringLiteral("--image-max-tokens"), QStringLiteral("256"),
            QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"), QString::number(port),
            QStringLiteral("--alias"), QString::fromLatin1(kModelAlias),
            QStringLiteral("--log-disable"),
            QStringLiteral("--no-webui"),
            QStringLiteral("--no-warmup"),
            QStringLiteral("--jinja"),
            QStringLiteral("--reasoning-budget"), QStringLiteral("0"),
            QStringLiteral("--chat-template-kwargs"), QStringLiteral(R"({"enable_thinking":false})"),
            QStringLiteral("-c"), QStringLiteral("4096"),
            QStringLiteral("-np"), QStringLiteral("1"),
            QStringLiteral("-t"), threads,
            QStringLiteral("-tb"), threads,
            QStringLiteral("--prio"), QStringLiteral("-1"),
            QStringLiteral("--cache-ram"), QStringLiteral("0"),
            QStringLiteral("-ngl"), QStringLiteral("0")};
}

void onModelServerExit(const std::weak_ptr<ModelServer>& owner, QProcess* ended, int exitCode)
{
    const std::shared_ptr<ModelServer> server = owner.lock();
    if (!server || server->process.get() != ended)
        return;
    server->exited = true;
    if (!server->exitCode)
        server->exitCode = exitCode;
    if (server->onExit && !server->stopping)
        server->onExit(exitCode);
}

// Whether something accepts connections on the loopback port.
base::Task<bool> isListening(int port)
{
    auto socket = std::make_shared<QTcpSocket>();
    base::Completer<bool> answered;
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [answered] {
        if (!answered.isCompleted())
            answered.complete(true);
    });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(), [answered] {
        if (!answered.isCompleted())
            answered.complete(false);
    });
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    bool listening = true;
    try {
        // A loopback port answers at once; one that does not is not free either.
        const base::Future<bool> answer = base::withTimeout(answered.future(), 2s);
        listening = co_await answer;
    } catch (const base::TimeoutError&) {
        listening = true;
    }
    socket->abort();
    co_return listening;
}

}  // namespace

ModelServer::ModelServer() = default;

ModelServer::~ModelServer()
{
    // The job ends the process before QProcess would wait for it.
    try {
        job.closeJob();
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("model server: ") + base::errorMessage(error));
    }
    // The last owner may let go inside one of the process's own signals.
    if (process)
        process.release()->deleteLater();
}

std::optional<ModelFiles> locateModelFiles(const QString& programFolder)
{
    const QDir data(QDir(programFolder).filePath(QStringLiteral("data")));
    const ModelFiles files{data.filePath(QStringLiteral("runtime/llama-server")),
                           data.filePath(QStringLiteral("models/Qwen3.5-0.8B-Q4_K_M.gguf")),
                           data.filePath(QStringLiteral("models/mmproj-Q8_0.gguf"))};
    for (const QString& file : {files.serverProgram, files.model, files.projector}) {
        if (!QFileInfo(file).isFile())
            return std::nullopt;
    }
    return files;
}

std::optional<ModelFiles> locateModelFiles()
{
    return locateModelFiles(core::programFolder());
}

QString makeModelApiKey()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

base::Task<int> selectFreePort(int preferred)
{
    const base::Future<bool> listening = isListening(preferred);
    if (!co_await listening)
        co_return preferred;
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        throw base::Error(QStringLiteral("no free loopback port: ") + probe.errorString());
    const int port = probe.serverPort();
    probe.close();
    co_return port;
}

base::Task<ModelEndpoint> launchModelServer(std::shared_ptr<ModelServer> server, QString serverProgram,
                                            QString projector, QString model, int threadCount)
{
    if (server->process)
        throw base::StateError(QStringLiteral("模型服务已经在运行"));
    const base::Future<int> chosen = selectFreePort(server->preferredPort);
    const int port = co_await chosen;
    if (server->process)  // another launch came first while the port was chosen
        throw base::StateError(QStringLiteral("模型服务已经在运行"));
    server->port = port;
    const QString key = makeModelApiKey();

    auto process = std::make_unique<QProcess>();
    process->setProgram(serverProgram);
    process->setArguments(serverArguments(model, projector, port, threadCount));
    process->setWorkingDirectory(QFileInfo(serverProgram).absolutePath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LLAMA_API_KEY"), key);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    platform::prepareJobProcess(*process);

    const std::weak_ptr<ModelServer> owner = server;
    QProcess* raw = process.get();
    base::Completer<bool> started;
    QObject::connect(raw, &QProcess::started, raw, [started] {
        if (!started.isCompleted())
            started.complete(true);
    });
    QObject::connect(raw, &QProcess::errorOccurred, raw, [started, owner, raw](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        if (!started.isCompleted())
            started.complete(false);
        onModelServerExit(owner, raw, -1);
    });
    QObject::connect(raw, &QProcess::finished, raw, [owner, raw](int exitCode, QProcess::ExitStatus status) {
        onModelServerExit(owner, raw, status == QProcess::NormalExit ? exitCode : -1);
    });
    server->process = std::move(process);
    server->exited = false;
    server->stopping = false;
    server->exitCode.reset();
    raw->start();

    const ModelEndpoint endpoint{QStringLiteral("http://127.0.0.1:%1/v1").arg(port), key,
                                 QString::fromLatin1(kModelAlias)};
    std::exception_ptr failure;
    try {
        const base::Future<bool> running = started.future();
        if (!co_await running)
            throw base::Error(startFailed());
        server->job.attachToJob(raw->processId());
        const base::Future<void> ready = base::withTimeout(waitModelHealth(server, endpoint), kHealthLimit, startFailed());
        co_await ready;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const base::Future<void> stopped = stopModelServer(server);
        co_await stopped;
        std::rethrow_exception(failure);
    }
    co_return endpoint;
}

base::Task<void> waitModelHealth(std::shared_ptr<ModelServer> server, ModelEndpoint endpoint)
{
    const ModelHttpClient client(2s);
    const QUrl health(QStringLiteral("http://127.0.0.1:%1/health").arg(server->port));
    const QProcess* launched = server->process.get();
    while (server->process && server->process.get() == launched && !server->exited) {
        try {
            const base::Future<HttpResponse> answer = client.get(health);
            const HttpResponse response = co_await answer;
            if (response.status == 200 && QString::fromUtf8(response.body).contains(QStringLiteral("\"ok\""))) {
                const base::Future<int> right = probeModelsEndpoint(client, endpoint, endpoint.apiKey);
                const int withKey = co_await right;
                const base::Future<int> wrong =
                    probeModelsEndpoint(client, endpoint, QStringLiteral("invalid-") + endpoint.apiKey);
                const int withWrongKey = co_await wrong;
                if (withKey == 200 && withWrongKey == 401) {
                    client.close();
                    co_return;
                }
            }
        } catch (const std::exception&) {
            // Not up yet: the port may not even be open.
        }
        const base::Future<void> pause = base::delay(kHealthPause);
        co_await pause;
    }
    client.close();
    throw base::Error(startFailed());
}

base::Task<int> probeModelsEndpoint(ModelHttpClient client, ModelEndpoint endpoint, QString key)
{
    const base::Future<HttpResponse> answer =
        client.get(QUrl(endpoint.baseUrl + QStringLiteral("/models")),
                   {{QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + key.toUtf8()}});
    const HttpResponse response = co_await answer;
    co_return response.status;
}

base::Task<void> stopModelServer(std::shared_ptr<ModelServer> server)
{
    server->stopping = true;
    std::optional<base::Completer<void>> ended;
    if (server->process && server->process->state() != QProcess::NotRunning) {
        QProcess* process = server->process.get();
        ended.emplace();
        QObject::connect(process, &QProcess::finished, process, [ended = *ended] {
            if (!ended.isCompleted())
                ended.complete();
        });
    }
    if (ended && !server->exited) {
        server->process->terminate();
        try {
            const base::Future<void> waited = base::withTimeout(ended->future(), kStopLimit);
            co_await waited;
        } catch (const base::TimeoutError&) {
            server->exitCode = -1;
        }
    }
    std::exception_ptr failure;
    try {
        server->job.closeJob();
    } catch (...) {
        failure = std::current_exception();
    }
    // What the job ended is reaped before the process is forgotten.
    if (ended && !ended->isCompleted() && !failure) {
        try {
            const base::Future<void> reaped = base::withTimeout(ended->future(), kStopLimit);
            co_await reaped;
        } catch (const base::TimeoutError&) {
            base::logDiagnostic(QStringLiteral("model server: the process did not end after it was killed"));
        }
    }
    server->stopping = false;
    if (failure)
        std::rethrow_exception(failure);
    server->process.reset();
}

}  // namespace monitor
