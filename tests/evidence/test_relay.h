#pragma once

// Starts tools/test-relay on a free loopback port for one test and reads back
// what it received.

#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace evidence_test {

struct RelayRecord {
    QString method;
    QString target;
    QJsonObject headers;
    QByteArray body;

    QString header(const char* name) const { return headers.value(QString::fromLatin1(name)).toString(); }
};

class TestRelay {
public:
    // `script`: the answers in order (see tools/test-relay/main.cpp).
    explicit TestRelay(testsupport::ManualLoop& loop, const QJsonArray& script = {})
        : m_loop(loop)
    {
        const QString scriptFile = m_dir.filePath(QStringLiteral("script.json"));
        QFile file(scriptFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(script).toJson());
        file.close();
        m_script = scriptFile;
        launch();
    }

    ~TestRelay() { stop(); }

    // Ends the relay: its port refuses connections until start().
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Starts it again on the same port, answering 200 to everything; what it
    // receives adds to the records. False when the port is taken meanwhile.
    bool start()
    {
        stop();
        const quint16 port = m_port;
        m_script.clear();
        launch(port);
        return m_port == port;
    }

    // It answered its first start (or the last start()).
    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString url(const QString& path = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

    // The requests received so far, in arrival order.
    std::vector<RelayRecord> records() const
    {
        std::vector<RelayRecord> out;
        for (int start = 1; start <= m_starts; ++start)
            readRecords(recordFolder(start), out);
        return out;
    }

    // Waits (really) until the relay has received `count` requests.
    bool waitForRecords(std::size_t count)
    {
        return m_loop.runUntil([this, count] { return records().size() >= count; });
    }

private:
    void launch(quint16 port = 0)
    {
        ++m_starts;
        QDir(m_dir.path()).mkdir(QStringLiteral("records-%1").arg(m_starts));
        QStringList arguments{QStringLiteral("--record"), recordFolder(m_starts)};
        if (!m_script.isEmpty())
            arguments << QStringLiteral("--script") << m_script;
        if (port != 0)
            arguments << QStringLiteral("--port") << QString::number(port);
        m_process.setProgram(QStringLiteral(VQ_TOOLS_DIR "/test-relay"));
        m_process.setArguments(arguments);
        m_output.clear();
        m_port = 0;
        m_process.start();
        m_loop.runUntil([this] {
            m_output += m_process.readAllStandardOutput();
            return m_output.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        const QList<QByteArray> words = m_output.trimmed().split(' ');
        if (words.size() == 2 && words[0] == "listening")
            m_port = words[1].toUShort();
    }

    static void readRecords(const QString& folder, std::vector<RelayRecord>& out)
    {
        const QDir dir(folder);
        for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile json(dir.filePath(name));
            if (!json.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject object = QJsonDocument::fromJson(json.readAll()).object();
            QFile body(dir.filePath(name.chopped(5) + QStringLiteral(".body")));
            RelayRecord record{object.value(QStringLiteral("method")).toString(),
                               object.value(QStringLiteral("target")).toString(),
                               object.value(QStringLiteral("headers")).toObject(), {}};
            if (body.open(QIODevice::ReadOnly))
                record.body = body.readAll();
            out.push_back(record);
        }
    }

    QString recordFolder(int start) const { return m_dir.filePath(QStringLiteral("records-%1").arg(start)); }

    testsupport::ManualLoop& m_loop;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    QString m_script;
    quint16 m_port = 0;
    int m_starts = 0;
};

}  // namespace evidence_test
