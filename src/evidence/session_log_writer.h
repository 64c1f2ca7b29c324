#pragma once

#include "base/future.h"
#include "base/loop.h"
#include "base/task.h"
#include "evidence/build_signer.h"
#include "evidence/hash_chain.h"
#include "session/monitor_event_record.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace evidence {

class LineSink;

// The message of an append to a sealed log.
QString sealedLogMessage();

// Whether a record gets a signed checkpoint: the first record and every
// heartbeat do; a flagged record does when the last chosen checkpoint is at
// least ten seconds old (on the monotonic clock); nothing else does.
inline constexpr std::chrono::seconds kFlagCheckpointSpacing{10};
bool isCheckpointDue(bool isFirst, const QString& kind, session::Severity severity,
                     std::optional<base::MonotonicTime> lastCheckpointAt, base::MonotonicTime now);

// The evidence log of one run: events.jsonl, hash-chained, with signed
// checkpoints in checkpoints.jsonl, sealed by manifest.json and
// attestation.json. Lives on the loop thread. Records are numbered in call
// order and written in that order, however many appends overlap; the writer
// must outlive every operation it started.
class SessionLogWriter {
public:
    using SinkOpener = std::function<std::unique_ptr<LineSink>(const QString& path)>;

    // `genesis` is the chain's first prev; `metaHash` the digest of meta.json's
    // content; `lockHandle` keeps the run's lock for as long as the writer
    // lives (the run-folder code takes and releases it).
    SessionLogWriter(QString runFolder, std::unique_ptr<LineSink> eventsSink, QString sessionId, QString genesis,
                     QString metaHash, std::shared_ptr<void> lockHandle = {});
    ~SessionLogWriter();
    SessionLogWriter(const SessionLogWriter&) = delete;
    SessionLogWriter& operator=(const SessionLogWriter&) = delete;

    // Without a signer the log has no checkpoints and no attestation.
    void setSigner(std::optional<BuildSigner> signer);
    const std::optional<BuildSigner>& signer() const { return m_signer; }

    // How checkpoints.jsonl is opened on the first checkpoint (openEventLog by default).
    void setCheckpointSinkOpener(SinkOpener opener);

    // Numbers, links and queues the record at once; completes with its seq once
    // its line (and its checkpoint, when one is due) is written. Fails with the
    // sealed message after closeSessionLog, with base::FormatError for a value
    // JSON cannot hold (nothing moves then), or with the write's error (the
    // chain has moved: the lost line shows as a gap).
    base::Task<std::int64_t> appendRecord(session::MonitorEventRecord record, std::vector<session::EvidenceFileEntry> files = {});

    // Seals at once, waits for queued writes, syncs and closes both logs, writes
    // the manifest and, with a signer, the attestation. A second call answers
    // the first call's operation.
    base::Future<void> closeSessionLog();

    const QString& runFolder() const { return m_runFolder; }
    QString runName() const;
    const QString& sessionId() const { return m_sessionId; }
    const QString& metaHash() const { return m_metaHash; }
    const ChainState& chain() const { return m_chain; }
    bool isSealed() const { return m_sealed; }
    const std::shared_ptr<void>& lockHandle() const { return m_lockHandle; }

    std::int64_t flaggedCount() const { return m_flaggedCount; }
    std::int64_t filesWritten() const { return m_filesWritten; }
    std::int64_t mediaBytes() const { return m_mediaBytes; }
    std::int64_t otherBytes() const { return m_otherBytes; }
    // Counts one saved evidence file: ".jpg" and ".wav" files are media.
    void countSavedFile(const QString& fileName, std::int64_t bytes);

private:
    // A record's write waiting for the ones before it: its line (or the write issued for it),
    // its checkpoint, and the completer its append waits on.
    struct QueuedWrite {
        std::string line;
        std::optional<CheckpointRecord> checkpoint;
        base::Completer<std::int64_t> done;
        std::optional<base::Future<void>> issued;
        std::int64_t length = 0;
        std::int64_t seq = 0;
    };
    base::Future<std::int64_t> queueRecord(session::MonitorEventRecord record, std::vector<session::EvidenceFileEntry> files);
    // Counts the line and answers the append once its write has completed.
    void finishWrite(QueuedWrite& write, const base::Future<void>& appended);
    // Writes the lines gathered in this turn of the loop.
    void flushBatch();
    // Starts the drain unless it runs.
    void drainQueue();
    void issueQueuedLines();
    base::Task<void> drain();
    base::Task<void> writeCheckpoint(std::int64_t seq, QString hash);
    base::Task<void> close();

    QString m_runFolder;
    std::unique_ptr<LineSink> m_eventsSink;
    std::unique_ptr<LineSink> m_checkpointsSink;
    SinkOpener m_openCheckpoints;
    QString m_sessionId;
    QString m_metaHash;
    std::shared_ptr<void> m_lockHandle;
    std::optional<BuildSigner> m_signer;
    ChainState m_chain;
    std::optional<base::MonotonicTime> m_lastCheckpointAt;
    std::vector<QueuedWrite> m_batch;
    std::deque<QueuedWrite> m_queue;
    base::Future<void> m_drained = base::Future<void>::ready();
    std::optional<base::Future<void>> m_closing;
    bool m_sealed = false;
    // Expires with the writer, for the flush it posts to the loop.
    std::shared_ptr<void> m_alive = std::make_shared<int>(0);
    std::int64_t m_flaggedCount = 0;
    std::int64_t m_filesWritten = 0;
    std::int64_t m_mediaBytes = 0;
    std::int64_t m_otherBytes = 0;
};

}  // namespace evidence
