#pragma once

#include "base/json.h"
#include "base/loop.h"
#include "base/task.h"
#include "evidence/build_fingerprint.h"
#include "session/monitor_event_record.h"
#include "evidence/session_log_writer.h"
#include "session/identifiers.h"
#include "session/session_descriptor.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform {
class FileLock;
}

namespace evidence {

inline constexpr char kEvidenceFormat[] = "varnoquin-evidence";
inline constexpr std::int64_t kEvidenceFormatVersion = 1;

// A time as evidence file names carry it: the UTC time text without ":", "."
// and "-", such as 20261226T064512345Z.
QString fileTimeStamp(base::WallTime time);

// The open folder of one run of a session: meta.json, the session log and
// the evidence files under files/, and the lock beside it (the folder's path
// and ".lock") that tells the recovery of interrupted runs that the run is
// alive. The log writer keeps the chain, the counters and the sealed state;
// the lock is held until the run is destroyed or the lock released. Loop
// thread only.
class EvidenceRun {
public:
    EvidenceRun(QString folder, QString sessionId, QString startedAt, base::Json meta, QString metaDigest,
                std::unique_ptr<SessionLogWriter> log, std::shared_ptr<platform::FileLock> lock);
    ~EvidenceRun();
    EvidenceRun(const EvidenceRun&) = delete;
    EvidenceRun& operator=(const EvidenceRun&) = delete;

    const QString& folder() const { return m_folder; }
    QString name() const;
    QString lockFile() const { return m_folder + QStringLiteral(".lock"); }
    const QString& sessionId() const { return m_sessionId; }
    QString appVersion() const { return QString::fromLatin1(kAppVersion); }
    const QString& startedAt() const { return m_startedAt; }
    // meta.json as written.
    const base::Json& meta() const { return m_meta; }
    // SHA-256 of the canonical JSON of meta.json's content.
    const QString& metaDigest() const { return m_metaDigest; }

    // The session log: chain, events.jsonl, checkpoints, sealing. Checkpoints
    // are signed once the session start gives it the build's signer.
    SessionLogWriter& log() { return *m_log; }
    const SessionLogWriter& log() const { return *m_log; }

    std::int64_t flagCount() const { return m_log->flaggedCount(); }
    std::int64_t filesWritten() const { return m_log->filesWritten(); }
    std::int64_t mediaBytes() const { return m_log->mediaBytes(); }
    std::int64_t otherBytes() const { return m_log->otherBytes(); }
    // What the run weighs against the evidence budget: media bytes and a
    // fifth (rounded down) of the rest.
    std::int64_t evidenceCost() const { return mediaBytes() + otherBytes() / 5; }

    // The run's lock; gone once released.
    const std::shared_ptr<platform::FileLock>& lock() const { return m_lock; }

private:
    QString m_folder;
    QString m_sessionId;
    QString m_startedAt;
    base::Json m_meta;
    QString m_metaDigest;
    std::shared_ptr<platform::FileLock> m_lock;
    std::unique_ptr<SessionLogWriter> m_log;
};

// Creates the run folder "<fileTimeStamp of now>-<randomHexId>" in `workDir`
// with files/ and meta.json, opens events.jsonl and takes the run's lock
// without waiting. Fails with the file-system error of the step that failed.
base::Task<std::shared_ptr<EvidenceRun>> openEvidenceRun(session::CandidateIdentity candidate,
                                                         session::SessionDescriptor descriptor, QString workDir,
                                                         session::RandomSource random = session::systemRandomBytes);

// Writes files/<dir>/<name> in the run folder (creating the folder, replacing
// an earlier file, flushed to the disk) off the loop thread and counts it.
// A failed write counts nothing. `run` must outlive the operation.
base::Task<session::EvidenceFileEntry> writeEvidenceFile(EvidenceRun& run, QString dir, QString name, QByteArray bytes);

// SHA-256 of a file's content, read here in pieces of 4 MiB. Throws
// base::FileSystemError ("readSync failed" when a read fails).
QString fileSha256Sync(const QString& path);

}  // namespace evidence
