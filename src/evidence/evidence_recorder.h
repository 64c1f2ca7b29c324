#pragma once

#include "base/json.h"
#include "base/task.h"
#include "session/monitor_event_record.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace evidence {

class SessionLogWriter;

// The session controller's side of the evidence log: every monitor and
// controller event goes through appendSessionLogRecord, which appends it,
// counts it and forwards flagged items to the relay queue. Loop thread only;
// the writer must outlive it.
class EvidenceRecorder {
public:
    // Takes a relay item: its kind ("item") and its data.
    using ItemSink = std::function<void(const QString& kind, base::Json data)>;

    static constexpr std::size_t kRecentFilesLimit = 200;
    static constexpr std::size_t kReducedSnapshotsLimit = 200;

    explicit EvidenceRecorder(SessionLogWriter& writer);

    // With a sink, each flagged record is forwarded as {event, files}; without
    // one nothing is forwarded or remembered.
    void setItemSink(ItemSink sink);

    // Remembers the full snapshot a reduced one was made from, so that a
    // forwarded item carries the full one too. Keeps the newest 200.
    void rememberReducedSnapshot(const QString& reducedPath, const QString& fullPath);

    // Appends the record with its files and completes with its seq.
    base::Task<std::int64_t> appendSessionLogRecord(session::MonitorEventRecord record,
                                                    std::vector<session::EvidenceFileEntry> files = {});

    // The failure handler of the controller's task queue: keeps the error,
    // writes a diagnostic line and appends an `error` record, ignoring a
    // failure of that append.
    void recordMonitorError(const QString& errorText);
    void recordMonitorError(const std::exception_ptr& error);

    std::int64_t recordCount() const { return m_recordCount; }
    const std::vector<std::int64_t>& flaggedSeqs() const { return m_flaggedSeqs; }
    const QString& lastError() const { return m_lastError; }

private:
    QStringList forwardedPaths(const session::MonitorEventRecord& record, const QStringList& ownPaths) const;

    SessionLogWriter& m_writer;
    ItemSink m_itemSink;
    std::int64_t m_recordCount = 0;
    std::vector<std::int64_t> m_flaggedSeqs;
    std::map<std::int64_t, QStringList> m_recentFiles;   // by seq, so the oldest comes first
    std::vector<std::pair<QString, QString>> m_reducedSnapshots;   // oldest first
    QString m_lastError;
};

}  // namespace evidence
