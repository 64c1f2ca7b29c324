// test-relay: a small HTTP/1.1 server on 127.0.0.1 that speaks what the relay
// client sends, for tests.
//
//   test-relay --record DIR [--script FILE] [--port N]
//
// Prints "listening <port>" once it accepts connections. Every complete
// request is written as DIR/NNNN.json ({method, target, headers, bodySize})
// with its body in DIR/NNNN.body, numbered from 0001 in arrival order, before
// it is answered. A request line with an absolute address (as sent to a
// proxy) is recorded as it came.
//
// The script is a JSON list of answers used in order, one per request; once
// it is used up every request gets 200 with the body {"ok":true}. An answer
// is an object with any of: "status" (default 200), "body" (text), "stall"
// (true: never answer, keep the connection open), "stallBody" (true: send the
// head with a length, then nothing).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

namespace {

struct Options {
    QString recordFolder;
    QJsonArray script;
    quint16 port = 0;
};

class Relay {
public:
    explicit Relay(Options options)
        : m_options(std::move(options))
    {
    }

    bool listen()
    {
        if (!m_server.listen(QHostAddress::LocalHost, m_options.port))
            return false;
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
        return true;
    }

    quint16 port() const { return m_server.serverPort(); }

private:
    void accept(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            while (handleOne(socket, *buffer)) {
            }
        });
    }

    // Takes one complete request off the buffer; false when none is complete.
    bool handleOne(QTcpSocket* socket, QByteArray& buffer)
    {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QJsonObject headers;
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            headers.insert(QString::fromLatin1(name), QString::fromUtf8(value));
            if (name == "content-length")
                length = value.toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return false;
        const QByteArray body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);

        const int number = ++m_count;
        const QString stem = QDir(m_options.recordFolder).filePath(QString::asprintf("%04d", number));
        QFile bodyFile(stem + QStringLiteral(".body"));
        if (bodyFile.open(QIODevice::WriteOnly))
            bodyFile.write(body);
        bodyFile.close();
        QJsonObject record{
            {QStringLiteral("method"), QString::fromLatin1(requestLine.value(0))},
            {QStringLiteral("target"), QString::fromUtf8(requestLine.value(1))},
            {QStringLiteral("headers"), headers},
            {QStringLiteral("bodySize"), static_cast<qint64>(body.size())},
        };
        // Written under a temporary name and renamed, so a reader never sees half a record.
        QFile recordFile(stem + QStringLiteral(".tmp"));
        if (recordFile.open(QIODevice::WriteOnly))
            recordFile.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
        recordFile.close();
        QFile::rename(stem + QStringLiteral(".tmp"), stem + QStringLiteral(".json"));

        const QJsonObject answer = number <= m_options.script.size() ? m_options.script[number - 1].toObject()
                                                                      : QJsonObject();
        if (answer.value(QStringLiteral("stall")).toBool())
            return true;
        const int status = answer.value(QStringLiteral("status")).toInt(200);
        const QByteArray content = answer.contains(QStringLiteral("body"))
                                       ? answer.value(QStringLiteral("body")).toString().toUtf8()
                                       : QByteArray("{\"ok\":true}");
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n"
                          "Content-Type: application/json\r\n"
                          "Content-Length: " + QByteArray::number(content.size()) + "\r\n\r\n";
        if (answer.value(QStringLiteral("stallBody")).toBool()) {
            socket->write(head);
            return true;
        }
        socket->write(head + content);
        return true;
    }

    Options m_options;
    QTcpServer m_server;
    int m_count = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--record")) {
            options.recordFolder = args[i + 1];
        } else if (args[i] == QStringLiteral("--script")) {
            QFile file(args[i + 1]);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "test-relay: cannot read the script\n");
                return 2;
            }
            options.script = QJsonDocument::fromJson(file.readAll()).array();
        } else if (args[i] == QStringLiteral("--port")) {
            options.port = static_cast<quint16>(args[i + 1].toUInt());
        } else {
            std::fprintf(stderr, "test-relay: unknown option\n");
            return 2;
        }
    }
    if (options.recordFolder.isEmpty() || !QDir(options.recordFolder).exists()) {
        std::fprintf(stderr, "usage: test-relay --record DIR [--script FILE] [--port N]\n");
        return 2;
    }
    Relay relay(options);
    if (!relay.listen()) {
        std::fprintf(stderr, "test-relay: cannot listen\n");
        return 1;
    }
    std::printf("listening %u\n", static_cast<unsigned>(relay.port()));
    std::fflush(stdout);
    return app.exec();
}
