#include "e2e/tested_program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/types.h>

namespace e2e {
namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

ProgramUnderTest::ProgramUnderTest(PrivateDesktop& desktop, QString program)
    : m_desktop(desktop)
    , m_program(std::move(program))
    , m_dataRoot(desktop.path(QStringLiteral("varnoquin-data")))
{
    QDir().mkpath(m_dataRoot);
}

ProgramUnderTest::~ProgramUnderTest()
{
    stopAll();
}

QString ProgramUnderTest::builtProgram()
{
    return QStringLiteral(VQ_DIST_DIR "/varnoquin");
}

QProcessEnvironment ProgramUnderTest::environment() const
{
    QProcessEnvironment environment = m_desktop.environment();
    environment.insert(QStringLiteral("VARNOQUIN_DATA_DIR"), m_dataRoot);
    return environment;
}

OwnedProcess& ProgramUnderTest::start(const QStringList& arguments, const QString& logName)
{
    m_starts.push_back(std::make_unique<OwnedProcess>(
        program(), arguments, environment(), m_desktop.path(QStringLiteral("logs/") + logName + QStringLiteral(".log"))));
    return *m_starts.back();
}

std::vector<qint64> ProgramUnderTest::ownProcesses(bool watchdog) const
{
    // Our program's processes that run with this data folder.
    const QByteArray marker = "VARNOQUIN_DATA_DIR=" + QFile::encodeName(m_dataRoot);
    const QString target = QFileInfo(program()).canonicalFilePath();
    std::vector<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QString base = QStringLiteral("/proc/") + entry;
        if (QFileInfo(base + QStringLiteral("/exe")).canonicalFilePath() != target)
            continue;
        if (!readAll(base + QStringLiteral("/environ")).split('\0').contains(marker))
            continue;
        const QList<QByteArray> arguments = readAll(base + QStringLiteral("/cmdline")).split('\0');
        if (arguments.contains("--watchdog") == watchdog)
            found.push_back(pid);
    }
    return found;
}

std::vector<qint64> ProgramUnderTest::instances() const
{
    return ownProcesses(false);
}

std::vector<qint64> ProgramUnderTest::watchdogs() const
{
    return ownProcesses(true);
}

void ProgramUnderTest::stopAll()
{
    for (qint64 pid : watchdogs())
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    waitFor([&] { return watchdogs().empty(); }, std::chrono::seconds(5));
    for (qint64 pid : watchdogs())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    m_starts.clear();
    // Instances the harness did not start itself (a watchdog's restart).
    for (qint64 pid : instances())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

QStringList ProgramUnderTest::runFolders() const
{
    QStringList folders;
    const QDir work(workDir());
    for (const QString& name : work.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (QFileInfo::exists(work.filePath(name + QStringLiteral("/meta.json"))))
            folders.append(work.filePath(name));
    }
    return folders;
}

QStringList ProgramUnderTest::packages() const
{
    QStringList files;
    const QDir output(outputDir());
    for (const QString& name : output.entryList({QStringLiteral("*.varnoquin")}, QDir::Files, QDir::Name))
        files.append(output.filePath(name));
    return files;
}

std::vector<base::Json> ProgramUnderTest::events(const QString& runFolder) const
{
    std::vector<base::Json> records;
    for (const QByteArray& line : readAll(runFolder + QStringLiteral("/events.jsonl")).split('\n')) {
        try {
            if (!line.isEmpty())
                records.push_back(base::parseJson(line));
        } catch (const std::exception&) {
            // The last line may still be half written; the next read has it whole.
        }
    }
    return records;
}

base::Json ProgramUnderTest::runRegistry() const
{
    const QByteArray text = readAll(m_dataRoot + QStringLiteral("/candidate/runs.json"));
    try {
        return text.isEmpty() ? base::Json(nullptr) : base::parseJson(text);
    } catch (const std::exception&) {
        return base::Json(nullptr);
    }
}

const base::Json* findRecord(const std::vector<base::Json>& events, const QString& kind)
{
    for (const base::Json& record : events) {
        if (record.value("kind", base::Json()) == kind.toStdString())
            return &record;
    }
    return nullptr;
}

std::vector<base::Json> recordsOf(const std::vector<base::Json>& events, const QString& kind)
{
    std::vector<base::Json> found;
    for (const base::Json& record : events) {
        if (record.value("kind", base::Json()) == kind.toStdString())
            found.push_back(record);
    }
    return found;
}

}  // namespace e2e
