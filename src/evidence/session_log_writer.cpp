#include "evidence/session_log_writer.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/json.h"
#include "evidence/line_sink.h"
#include "evidence/manifest.h"

#include <QDir>
#include <QFileInfo>

namespace evidence {

QString sealedLogMessage()
{
    return QStringLiteral("证据已封存，不再记录");
}

bool isCheckpointDue(bool isFirst, const QString& kind, session::Severity severity,
                     std::optional<base::MonotonicTime> lastCheckpointAt, base::MonotonicTime now)
{
    if (isFirst || kind == QLatin1String("heartbeat"))
        return true;
    if (severity == session::Severity::Flag)
        return !lastCheckpointAt || now - *lastCheckpointAt >= kFlagCheckpointSpacing;
    return false;
}

SessionLogWriter::SessionLogWriter(QString runFolder, std::unique_ptr<LineSink> eventsSink, QString sessionId,
                                   QString genesis, QString metaHash, std::shared_ptr<void> lockHandle)
    : m_runFolder(std::move(runFolder))
    , m_eventsSink(std::move(eventsSink))
    , m_openCheckpoints([](const QString& path) { return openEventLog(path); })
    , m_sessionId(std::move(sessionId))
    , m_metaHash(std::move(metaHash))
    , m_lockHandle(std::move(lockHandle))
{
    m_chain.prev = std::move(genesis);
}

SessionLogWriter::~SessionLogWriter() = default;

void SessionLogWriter::setSigner(std::optional<BuildSigner> signer) { m_signer = std::move(signer); }

void SessionLogWriter::setCheckpointSinkOpener(SinkOpener opener) { m_openCheckpoints = std::move(opener); }

QString SessionLogWriter::runName() const { return QFileInfo(m_runFolder).fileName(); }

void SessionLogWriter::countSavedFile(const QString& fileName, std::int64_t bytes)
{
    ++m_filesWritten;
    if (fileName.endsWith(QLatin1String(".jpg")) || fileName.endsWith(QLatin1String(".wav")))
        m_mediaBytes += bytes;
    else
        m_otherBytes += bytes;
}

base::Task<std::int64_t> SessionLogWriter::appendRecord(session::MonitorEventRecord record, std::vector<session::EvidenceFileEntry> files)
{
    try {
        return queueRecord(std::move(record), std::move(files));
    } catch (...) {
        return base::Future<std::int64_t>::failed(std::current_exception());
    }
}

base::Future<std::int64_t> SessionLogWriter::queueRecord(session::MonitorEventRecord record,
                                                         std::vector<session::EvidenceFileEntry> files)
{
    // Numbering and queueing happen within the call, so that numbering and write order are the
    // order of the calls.
    if (m_sealed)
        throw base::StateError(sealedLogMessage());
    const bool isFirst = m_chain.seq == 0;
    // `files` and `meta` are the log's own members. A data entry of either name
    // gives way to the log's value in its place, and is dropped where the log
    // sets none: `files` stands only on records with files, `meta` only at seq 0.
    const QString kind = record.kind;
    const session::Severity severity = record.severity;
    base::Json map = session::eventToMap(std::move(record));
    if (files.empty()) {
        map.erase("files");
    } else {
        base::Json list = base::Json::array();
        for (const session::EvidenceFileEntry& entry : files)
            list.push_back(session::fileEntryToMap(entry));
        map["files"] = std::move(list);
    }
    if (isFirst)
        map["meta"] = m_metaHash.toStdString();
    else
        map.erase("meta");

    const std::int64_t seq = m_chain.seq;
    std::string line = appendChainLine(m_chain, std::move(map));

    if (severity == session::Severity::Flag)
        ++m_flaggedCount;
    std::optional<CheckpointRecord> checkpoint;
    const base::MonotonicTime now = base::currentLoop().now();
    if (m_signer && isCheckpointDue(isFirst, kind, severity, m_lastCheckpointAt, now)) {
        m_lastCheckpointAt = now;
        checkpoint = CheckpointRecord{seq, m_chain.prev, m_signer->keyId(), {}};
    }

    const auto length = static_cast<std::int64_t>(line.size()) + 1;
    base::Completer<std::int64_t> done;
    QueuedWrite write{std::move(line), std::move(checkpoint), done, std::nullopt, length, seq};
    if (!write.checkpoint && m_queue.empty() && m_drained.isReady()) {
        // Nothing is queued or being written and no checkpoint is due: the line joins the lines
        // of this turn of the loop, which go out together at its end, in call order.
        if (m_batch.empty()) {
            base::currentLoop().post([this, alive = std::weak_ptr<void>(m_alive)] {
                if (!alive.expired())
                    flushBatch();
            });
        }
        m_batch.push_back(std::move(write));
    } else {
        // Lines of this turn go before a record that has to queue.
        flushBatch();
        m_queue.push_back(std::move(write));
        drainQueue();
    }
    return done.future();
}

void SessionLogWriter::finishWrite(QueuedWrite& write, const base::Future<void>& appended)
{
    if (appended.hasError()) {
        write.done.fail(appended.error());
        return;
    }
    m_otherBytes += write.length;
    write.done.complete(write.seq);
}

void SessionLogWriter::flushBatch()
{
    if (m_batch.empty())
        return;
    std::vector<QueuedWrite> batch = std::exchange(m_batch, {});
    if (!m_queue.empty() || !m_drained.isReady()) {
        for (QueuedWrite& write : batch)
            m_queue.push_back(std::move(write));
        drainQueue();
        return;
    }
    std::vector<std::string> lines;
    lines.reserve(batch.size());
    for (QueuedWrite& write : batch)
        lines.push_back(std::move(write.line));
    const std::vector<base::Future<void>> results = m_eventsSink->appendLines(lines);
    // A line that the sink answers later, and every line after it, finish through the queue, so
    // that appends complete in their order; lines the sink did not take yet are written there.
    bool queued = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        QueuedWrite& write = batch[i];
        if (i >= results.size()) {
            write.line = std::move(lines[i]);
        } else if (!queued && results[i].isReady()) {
            finishWrite(write, results[i]);
            continue;
        } else {
            write.issued = results[i];
        }
        queued = true;
        m_queue.push_back(std::move(write));
    }
    if (queued)
        drainQueue();
}

void SessionLogWriter::drainQueue()
{
    if (!m_drained.isReady())
        return;
    m_drained = drain();
}

void SessionLogWriter::issueQueuedLines()
{
    // The lines up to the next checkpoint go to the sink in one call; each checkpoint waits for
    // its record's line and the lines after it wait for the checkpoint.
    std::vector<std::string> lines;
    std::size_t count = 0;
    for (QueuedWrite& write : m_queue) {
        if (write.issued)
            break;
        lines.push_back(std::move(write.line));
        ++count;
        if (write.checkpoint)
            break;
    }
    const std::vector<base::Future<void>> results = m_eventsSink->appendLines(lines);
    for (std::size_t i = 0; i < count; ++i) {
        if (i < results.size())
            m_queue[i].issued = results[i];
        else
            m_queue[i].line = std::move(lines[i]);
    }
}

base::Task<void> SessionLogWriter::drain()
{
    // Queued writes go out in call order; each completes its record's wait whatever happened,
    // so one failed write does not stop the ones behind it. Only a sink that must wait or a
    // checkpoint suspends the drain.
    while (!m_queue.empty()) {
        if (!m_queue.front().issued)
            issueQueuedLines();
        QueuedWrite write = std::move(m_queue.front());
        m_queue.pop_front();
        base::Future<void> appended = *write.issued;
        if (!appended.isReady()) {
            try {
                co_await appended;
            } catch (...) {
                // Answered below, from the future itself.
            }
        }
        if (!appended.hasError() && write.checkpoint) {
            base::Future<void> signing = writeCheckpoint(write.checkpoint->seq, write.checkpoint->hash);
            co_await signing;
        }
        finishWrite(write, appended);
    }
}

base::Task<void> SessionLogWriter::writeCheckpoint(std::int64_t seq, QString hash)
{
    if (!m_signer)
        co_return;
    try {
        const QString text = checkpointText(m_sessionId, runName(), seq, hash);
        const CheckpointRecord checkpoint{seq, hash, m_signer->keyId(), signText(*m_signer, text)};
        // A checkpoint vouches for what lies on the disk: the events up to its record and the
        // checkpoints before it. Both files are synced at once, so that a checkpoint waits for
        // one round trip to the disk rather than two.
        base::Future<void> eventsSynced = m_eventsSink->sync();
        base::Future<void> checkpointsSynced = base::Future<void>::ready();
        if (!m_checkpointsSink)
            m_checkpointsSink = m_openCheckpoints(QDir(m_runFolder).filePath(QString::fromLatin1("checkpoints.jsonl")));
        else
            checkpointsSynced = m_checkpointsSink->sync();
        std::exception_ptr failure;
        try {
            co_await eventsSynced;
        } catch (...) {
            failure = std::current_exception();
        }
        // The second sync is waited for also when the first failed: nothing is left running.
        co_await checkpointsSynced;
        if (failure)
            std::rethrow_exception(failure);
        std::string line = base::compactJson(checkpointToMap(checkpoint));
        const auto length = static_cast<std::int64_t>(line.size()) + 1;
        base::Future<void> appended = m_checkpointsSink->appendLine(std::move(line));
        co_await appended;
        m_otherBytes += length;
    } catch (const std::exception& e) {
        base::logDiagnostic(QString::fromUtf8("写检查点失败：") + base::errorMessage(e));
    }
}

base::Future<void> SessionLogWriter::closeSessionLog()
{
    if (!m_closing) {
        m_sealed = true;
        m_closing = close();
    }
    return *m_closing;
}

base::Task<void> SessionLogWriter::close()
{
    // Sealed already: nothing joins the batch or the queue any more.
    flushBatch();
    base::Future<void> queued = m_drained;
    co_await queued;
    base::Future<void> eventsClosed = m_eventsSink->close();
    co_await eventsClosed;
    if (m_checkpointsSink) {
        base::Future<void> checkpointsClosed = m_checkpointsSink->close();
        co_await checkpointsClosed;
    }
    base::Future<void> manifest = writeManifest(m_runFolder, m_chain.prev, m_chain.seq, false, m_metaHash);
    co_await manifest;
    if (m_signer) {
        base::Future<void> attestation = writeAttestation(m_runFolder, m_sessionId, *m_signer);
        co_await attestation;
    }
}

}  // namespace evidence
