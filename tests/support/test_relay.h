#pragma once

#include "base/json.h"
#include "support/owned_process.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace testsupport {

class ManualLoop;

// One request the relay received.
struct RelayRecord {
    QString method;
    QString target;
    QJsonObject headers;
    QByteArray body;

    QString header(const char* name) const { return headers.value(QString::fromLatin1(name)).toString(); }
};

// The test relay (tools/test-relay) for one test, on a free loopback port or a
// given one, recording every request. Ready once it said on which port it
// listens; stopped when it goes out of scope.
class TestRelay {
public:
    // Records into a folder of its own; waitForRecords() pumps `loop`.
    // `script`: the answers to the first requests in order (see
    // tools/test-relay/main.cpp).
    explicit TestRelay(ManualLoop& loop, const QJsonArray& script = {});
    // Records into `recordFolder`, on `port` when given.
    explicit TestRelay(QString recordFolder, int port = 0, const base::Json& script = base::Json());
    ~TestRelay();
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    // Ends the relay: its port refuses connections until start().
    void stop();
    // Starts it again on the same port, answering 200 to everything; what it
    // receives adds to the records. False when the port is taken meanwhile.
    bool start();

    // It answered its first start (or the last start()).
    bool isRunning() const { return m_port != 0; }
    // Empty when it started; else what went wrong.
    const QString& error() const { return m_error; }
    int port() const { return m_port; }
    QString url(const QString& path = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    // Where the first start records, as tools/test-relay writes it.
    const QString& recordFolder() const { return m_folder; }

    // The requests received so far, in arrival order.
    std::vector<RelayRecord> records() const;
    // The same as the relay wrote them down: {method, target, headers, bodySize}.
    std::vector<base::Json> requests() const;
    // Waits (really) until the relay has received `count` requests.
    bool waitForRecords(std::size_t count);

private:
    void launch(int port);
    QString folderOfStart(int start) const;

    ManualLoop* m_loop = nullptr;
    QTemporaryDir m_own;
    QString m_folder;
    QString m_script;
    QString m_error;
    int m_port = 0;
    int m_starts = 0;
    std::unique_ptr<OwnedProcess> m_process;
};

}  // namespace testsupport
