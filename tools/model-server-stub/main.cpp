// model-server-stub: answers like the local model server on 127.0.0.1, for tests.
//
// Takes the server's command line (-m MODEL --mmproj PROJECTOR --host HOST
// --port PORT --alias NAME --api-key KEY ... and its flags); the key may also
// come from LLAMA_API_KEY. Serves GET /health, GET /v1/models and
// POST /v1/chat/completions with bearer-key checks.
//
// The model file scripts it when it holds a JSON object:
//   "loadMs": N            /health answers 503 "Loading model" for N ms
//   "exitAfterMs": N       exits with "exitCode" (default 3) after N ms
//   "acceptAnyKey": true   /v1/models accepts any key (a broken server)
//   "ignoreTerm": true     SIGTERM does not end it
//   "record": PATH         writes the command line and every chat request to
//                          PATH as JSON lines: {"args": [...], ...},
//                          {"request": {...}, "raw": BODY, "contentType": TYPE}
//   "answers": [ ... ]     chat answers in turn, the last one repeating:
//                          {"content": TEXT} (200 with that message content),
//                          {"status": N, "body": TEXT}, {"delayMs": N, ...},
//                          {"noContent": true} (200 without a content field)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

struct Options {
    QString model;
    QString projector;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 8080;
    QString alias = QStringLiteral("model");
    QString apiKey;
};

QJsonObject g_script;
Options g_options;
int g_answerIndex = 0;

[[noreturn]] void fail(const QString& problem)
{
    std::fprintf(stderr, "model-server-stub: %s\n", qPrintable(problem));
    std::exit(1);
}

void record(const QJsonObject& line)
{
    const QString path = g_script.value(QStringLiteral("record")).toString();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

Options parse(const QStringList& arguments)
{
    // The flags and valued options the real server takes on this command line.
    static const QStringList flags = {QStringLiteral("--log-disable"), QStringLiteral("--no-webui"),
                                      QStringLiteral("--no-warmup"), QStringLiteral("--jinja")};
    static const QStringList valued = {QStringLiteral("--image-max-tokens"), QStringLiteral("--reasoning-budget"),
                                       QStringLiteral("--chat-template-kwargs"), QStringLiteral("-c"),
                                       QStringLiteral("-np"), QStringLiteral("-t"), QStringLiteral("-tb"),
                                       QStringLiteral("--prio"), QStringLiteral("--cache-ram"), QStringLiteral("-ngl")};
    Options options;
    options.apiKey = qEnvironmentVariable("LLAMA_API_KEY");
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (flags.contains(argument))
            continue;
        if (i + 1 >= arguments.size())
            fail(QStringLiteral("missing value after ") + argument);
        const QString value = arguments[++i];
        if (argument == QLatin1String("-m"))
            options.model = value;
        else if (argument == QLatin1String("--mmproj"))
            options.projector = value;
        else if (argument == QLatin1String("--host"))
            options.host = value;
        else if (argument == QLatin1String("--port"))
            options.port = static_cast<quint16>(value.toUInt());
        else if (argument == QLatin1String("--alias"))
            options.alias = value;
        else if (argument == QLatin1String("--api-key"))
            options.apiKey = value;
        else if (!valued.contains(argument))
            fail(QStringLiteral("unknown argument ") + argument);
    }
    if (options.model.isEmpty() || !QFile::exists(options.model))
        fail(QStringLiteral("no model file"));
    if (!options.projector.isEmpty() && !QFile::exists(options.projector))
        fail(QStringLiteral("no projector file"));
    return options;
}

void respond(QTcpSocket* socket, int status, const QByteArray& body)
{
    static const QHash<int, QByteArray> reasons = {{200, "OK"}, {401, "Unauthorized"}, {404, "Not Found"},
                                                   {500, "Internal Server Error"}, {503, "Service Unavailable"}};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasons.value(status, "Status")
        + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n";
    socket->write(head + body);
}

QByteArray errorBody(int code, const QString& message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                      QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}})
        .toJson(QJsonDocument::Compact);
}

class Server : public QObject {
public:
    Server()
    {
        m_loaded.start();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress(g_options.host), g_options.port); }

private:
    void readFrom(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            QHash<QByteArray, QByteArray> headers;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = headers.value("content-length", "0").toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            const QByteArray body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            handle(socket, requestLine.value(0), requestLine.value(1), headers, body);
        }
    }

    bool authorised(const QHash<QByteArray, QByteArray>& headers) const
    {
        return headers.value("authorization") == "Bearer " + g_options.apiKey.toUtf8();
    }

    void handle(QTcpSocket* socket, const QByteArray& method, const QByteArray& path,
                const QHash<QByteArray, QByteArray>& headers, const QByteArray& body)
    {
        const bool loading = m_loaded.elapsed() < g_script.value(QStringLiteral("loadMs")).toInteger();
        if (method == "GET" && path == "/health") {
            if (loading)
                respond(socket, 503, errorBody(503, QStringLiteral("Loading model")));
            else
                respond(socket, 200, R"({"status":"ok"})");
            return;
        }
        if (loading) {
            respond(socket, 503, errorBody(503, QStringLiteral("Loading model")));
            return;
        }
        const bool keyAccepted = authorised(headers) || (path == "/v1/models" && g_script.value(QStringLiteral("acceptAnyKey")).toBool());
        if (!keyAccepted) {
            respond(socket, 401, errorBody(401, QStringLiteral("Invalid API Key")));
            return;
        }
        if (method == "GET" && path == "/v1/models") {
            const QJsonObject model{{QStringLiteral("id"), g_options.alias}, {QStringLiteral("object"), QStringLiteral("model")}};
            respond(socket, 200, QJsonDocument(QJsonObject{{QStringLiteral("object"), QStringLiteral("list")},
                                                           {QStringLiteral("data"), QJsonArray{model}}})
                                     .toJson(QJsonDocument::Compact));
            return;
        }
        if (method == "POST" && path == "/v1/chat/completions") {
            answerChat(socket, body, headers.value("content-type"));
            return;
        }
        respond(socket, 404, errorBody(404, QStringLiteral("File Not Found")));
    }

    void answerChat(QTcpSocket* socket, const QByteArray& body, const QByteArray& contentType)
    {
        QJsonParseError error{};
        const QJsonDocument request = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError || !request.isObject()) {
            respond(socket, 500, errorBody(500, QStringLiteral("invalid JSON")));
            return;
        }
        record(QJsonObject{{QStringLiteral("request"), request.object()},
                           {QStringLiteral("raw"), QString::fromUtf8(body)},
                           {QStringLiteral("contentType"), QString::fromUtf8(contentType)}});
        const QJsonArray answers = g_script.value(QStringLiteral("answers")).toArray();
        const QJsonObject answer = answers.isEmpty()
            ? QJsonObject{{QStringLiteral("content"), QStringLiteral(R"({"screen":"","option":"A"})")}}
            : answers.at(std::min<qsizetype>(g_answerIndex++, answers.size() - 1)).toObject();
        const auto send = [socket, answer, alias = g_options.alias] {
            if (answer.contains(QStringLiteral("status"))) {
                respond(socket, answer.value(QStringLiteral("status")).toInt(),
                        answer.value(QStringLiteral("body")).toString().toUtf8());
                return;
            }
            QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")}};
            if (!answer.value(QStringLiteral("noContent")).toBool())
                message.insert(QStringLiteral("content"), answer.value(QStringLiteral("content")).toString());
            const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("message"), message},
                                     {QStringLiteral("finish_reason"), QStringLiteral("stop")}};
            respond(socket, 200, QJsonDocument(QJsonObject{{QStringLiteral("object"), QStringLiteral("chat.completion")},
                                                           {QStringLiteral("model"), alias},
                                                           {QStringLiteral("choices"), QJsonArray{choice}}})
                                     .toJson(QJsonDocument::Compact));
        };
        const int delay = answer.value(QStringLiteral("delayMs")).toInt();
        if (delay > 0)
            QTimer::singleShot(delay, socket, send);
        else
            send();
    }

    QTcpServer m_server;
    QElapsedTimer m_loaded;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_options = parse(app.arguments());
    QFile model(g_options.model);
    if (model.open(QIODevice::ReadOnly)) {
        const QJsonDocument script = QJsonDocument::fromJson(model.readAll());
        if (script.isObject())
            g_script = script.object();
    }
    record(QJsonObject{{QStringLiteral("args"), QJsonArray::fromStringList(app.arguments().mid(1))},
                       {QStringLiteral("keyFromEnvironment"), qEnvironmentVariableIsSet("LLAMA_API_KEY")}});
    if (g_script.value(QStringLiteral("ignoreTerm")).toBool())
        std::signal(SIGTERM, SIG_IGN);
    if (g_script.contains(QStringLiteral("exitAfterMs"))) {
        const int code = g_script.value(QStringLiteral("exitCode")).toInt(3);
        QTimer::singleShot(g_script.value(QStringLiteral("exitAfterMs")).toInt(), &app, [code] { std::exit(code); });
    }
    Server server;
    if (!server.listen())
        fail(QStringLiteral("cannot listen on %1:%2").arg(g_options.host).arg(g_options.port));
    return app.exec();
}
