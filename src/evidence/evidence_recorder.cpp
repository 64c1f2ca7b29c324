#include "evidence/evidence_recorder.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "evidence/session_log_writer.h"

#include <optional>

namespace evidence {
namespace {

std::optional<std::int64_t> seqNamedBy(const base::Json& data, const char* key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<std::int64_t>();
}

void addOnce(QStringList& paths, const QString& path)
{
    if (!paths.contains(path))
        paths.append(path);
}

}  // namespace

EvidenceRecorder::EvidenceRecorder(SessionLogWriter& writer)
    : m_writer(writer)
{
}

void EvidenceRecorder::setItemSink(ItemSink sink) { m_itemSink = std::move(sink); }

void EvidenceRecorder::rememberReducedSnapshot(const QString& reducedPath, const QString& fullPath)
{
    std::erase_if(m_reducedSnapshots, [&](const auto& entry) { return entry.first == reducedPath; });
    m_reducedSnapshots.emplace_back(reducedPath, fullPath);
    if (m_reducedSnapshots.size() > kReducedSnapshotsLimit)
        m_reducedSnapshots.erase(m_reducedSnapshots.begin());
}

base::Task<std::int64_t> EvidenceRecorder::appendSessionLogRecord(session::MonitorEventRecord record,
                                                                  std::vector<session::EvidenceFileEntry> files)
{
    QStringList paths;
    for (const session::EvidenceFileEntry& entry : files)
        paths.append(entry.path);
    base::Future<std::int64_t> appended = m_writer.appendRecord(record, std::move(files));
    const std::int64_t seq = co_await appended;

    ++m_recordCount;
    if (record.severity == session::Severity::Flag)
        m_flaggedSeqs.push_back(seq);
    if (!m_itemSink)
        co_return seq;

    if (!paths.isEmpty()) {
        m_recentFiles[seq] = paths;
        if (m_recentFiles.size() > kRecentFilesLimit)
            m_recentFiles.erase(m_recentFiles.begin());
    }
    if (record.severity == session::Severity::Flag) {
        base::Json event = session::eventToMap(record);
        event["seq"] = seq;
        base::Json data = base::Json::object();
        data["event"] = std::move(event);
        data["files"] = base::toJson(forwardedPaths(record, paths));
        m_itemSink(QString::fromLatin1("item"), std::move(data));
    }
    co_return seq;
}

QStringList EvidenceRecorder::forwardedPaths(const session::MonitorEventRecord& record, const QStringList& ownPaths) const
{
    QStringList paths;
    for (const QString& path : ownPaths)
        addOnce(paths, path);
    std::optional<std::int64_t> named = seqNamedBy(record.data, "captureWith");
    if (!named)
        named = seqNamedBy(record.data, "for");
    if (named) {
        if (const auto it = m_recentFiles.find(*named); it != m_recentFiles.end()) {
            for (const QString& path : it->second)
                addOnce(paths, path);
        }
    }
    const QStringList collected = paths;
    for (const QString& path : collected) {
        for (const auto& [reduced, full] : m_reducedSnapshots) {
            if (reduced == path)
                addOnce(paths, full);
        }
    }
    return paths;
}

void EvidenceRecorder::recordMonitorError(const QString& errorText)
{
    m_lastError = errorText;
    base::logDiagnostic(QStringLiteral("监控出错：") + errorText);
    base::Json data = base::Json::object();
    data["error"] = errorText.toStdString();
    // The error is already on the diagnostic output; a log that cannot take
    // the record (sealed, failing disk) has nothing to add, so the append's
    // failure is dropped.
    appendSessionLogRecord(session::newMonitorEvent(QStringLiteral("error"), session::Severity::Info, std::move(data)));
}

void EvidenceRecorder::recordMonitorError(const std::exception_ptr& error)
{
    recordMonitorError(base::errorMessage(error));
}

}  // namespace evidence
