#include "support/test_relay.h"

#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <chrono>

namespace testsupport {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

TestRelay::TestRelay(ManualLoop& loop, const QJsonArray& script)
    : TestRelay(QString(), 0, script.isEmpty() ? base::Json() : base::parseJson(QJsonDocument(script).toJson()))
{
    m_loop = &loop;
}

TestRelay::TestRelay(QString recordFolder, int port, const base::Json& script)
    : m_folder(recordFolder.isEmpty() ? m_own.filePath(QStringLiteral("records")) : std::move(recordFolder))
{
    QDir().mkpath(m_folder);
    if (script.is_array()) {
        // Beside the record folder, not in it: only requests go there.
        m_script = m_folder + QStringLiteral(".script.json");
        QFile out(m_script);
        if (!out.open(QIODevice::WriteOnly) || out.write(base::compactJsonBytes(script)) < 0) {
            m_error = QStringLiteral("cannot write the relay's script");
            return;
        }
    }
    launch(port);
}

TestRelay::~TestRelay()
{
    stop();
}

void TestRelay::stop()
{
    m_process.reset();
}

bool TestRelay::start()
{
    stop();
    const int port = m_port;
    m_script.clear();
    launch(port);
    return m_port == port;
}

void TestRelay::launch(int port)
{
    ++m_starts;
    const QString folder = folderOfStart(m_starts);
    QDir().mkpath(folder);
    QStringList arguments{QStringLiteral("--record"), folder};
    if (!m_script.isEmpty())
        arguments << QStringLiteral("--script") << m_script;
    if (port > 0)
        arguments << QStringLiteral("--port") << QString::number(port);
    m_port = 0;
    m_process = std::make_unique<OwnedProcess>(QStringLiteral(VQ_TOOLS_DIR "/test-relay"), arguments,
                                               QProcessEnvironment::systemEnvironment());
    QByteArray said;
    waitFor(
        [&] {
            said += m_process->process().readAllStandardOutput();
            return said.contains('\n') || !m_process->isRunning();
        },
        kStartLimit);
    const QList<QByteArray> words = said.trimmed().split(' ');
    if (words.size() == 2 && words[0] == "listening") {
        m_port = words[1].toInt();
        m_error.clear();
    } else {
        m_error = QStringLiteral("the test relay did not start: ") + QString::fromUtf8(said);
    }
}

QString TestRelay::folderOfStart(int start) const
{
    return start == 1 ? m_folder : m_folder + QStringLiteral("-%1").arg(start);
}

std::vector<RelayRecord> TestRelay::records() const
{
    std::vector<RelayRecord> out;
    for (int start = 1; start <= m_starts; ++start) {
        const QDir folder(folderOfStart(start));
        for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile json(folder.filePath(name));
            if (!json.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject object = QJsonDocument::fromJson(json.readAll()).object();
            QFile body(folder.filePath(name.chopped(5) + QStringLiteral(".body")));
            RelayRecord record{object.value(QStringLiteral("method")).toString(),
                               object.value(QStringLiteral("target")).toString(),
                               object.value(QStringLiteral("headers")).toObject(), {}};
            if (body.open(QIODevice::ReadOnly))
                record.body = body.readAll();
            out.push_back(record);
        }
    }
    return out;
}

std::vector<base::Json> TestRelay::requests() const
{
    std::vector<base::Json> recorded;
    for (int start = 1; start <= m_starts; ++start) {
        const QDir folder(folderOfStart(start));
        for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            try {
                recorded.push_back(base::parseJson(file.readAll()));
            } catch (const std::exception&) {
                // The relay renames each record into place whole; anything else in
                // the folder is not a request and is left out.
            }
        }
    }
    return recorded;
}

bool TestRelay::waitForRecords(std::size_t count)
{
    const auto received = [this, count] { return records().size() >= count; };
    return m_loop ? m_loop->runUntil(received) : waitFor(received, kStartLimit);
}

}  // namespace testsupport
