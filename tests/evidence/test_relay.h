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
        QDir(m_dir.path()).mkdir(QStringLiteral("records"));
        const QString scriptFile = m_dir.filePath(QStringLiteral("script.json"));
        QFile file(scriptFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(script).toJson());
        file.close();
        m_process.setProgram(QStringLiteral(VQ_TOOLS_DIR "/test-relay"));
        m_process.setArguments({QStringLiteral("--record"), recordFolder(), QStringLiteral("--script"), scriptFile});
        m_process.start();
        m_loop.runUntil([this] {
            m_output += m_process.readAllStandardOutput();
            return m_output.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        const QList<QByteArray> words = m_output.trimmed().split(' ');
        if (words.size() == 2 && words[0] == "listening")
            m_port = words[1].toUShort();
    }

    ~TestRelay()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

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
        const QDir dir(recordFolder());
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
        return out;
    }

    // Waits (really) until the relay has received `count` requests.
    bool waitForRecords(std::size_t count)
    {
        return m_loop.runUntil([this, count] { return records().size() >= count; });
    }

private:
    QString recordFolder() const { return m_dir.filePath(QStringLiteral("records")); }

    testsupport::ManualLoop& m_loop;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

}  // namespace evidence_test
