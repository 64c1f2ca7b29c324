#pragma once

// A server on the loopback interface that answers every request with the
// bytes it was given, exactly as they are, and then closes the connection:
// an HTTP peer that can say anything.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace fuzz {

class LoopbackAnswer final : public QObject {
public:
    LoopbackAnswer()
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("no loopback port: %s", qPrintable(m_server.errorString()));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    quint16 port() const { return m_server.serverPort(); }
    void setAnswer(QByteArray bytes) { m_answer = std::move(bytes); }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Answers once the request's head is in; what follows is not read.
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                if (socket->property("answered").toBool()) {
                    socket->readAll();
                    return;
                }
                *head += socket->readAll();
                if (!head->contains("\r\n\r\n"))
                    return;
                socket->setProperty("answered", true);
                socket->write(m_answer);
                socket->disconnectFromHost();
            });
        }
    }

    QTcpServer m_server;
    QByteArray m_answer;
};

}  // namespace fuzz
