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

bool isCheckpointDue(bool isFirst, const QString& kind, Severity severity,
                     std::optional<base::MonotonicTime> lastCheckpointAt, base::MonotonicTime now)
{
    if (isFirst || kind == QLatin1String("heartbeat"))
        return true;
    if (severity == Severity::Flag)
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

base::Task<std::int64_t> SessionLogWriter::appendRecord(MonitorEventRecord record, std::vector<EvidenceFileEntry> files)
{
    // Everything up to the queueing runs before the first suspension, so that
    // numbering and write order are the order of the calls.
    if (m_sealed)
        throw base::StateError(sealedLogMessage());
    const bool isFirst = m_chain.seq == 0;
    base::Json map = eventToMap(record);
    if (!files.empty()) {
        base::Json list = base::Json::array();
        for (const EvidenceFileEntry& entry : files)
            list.push_back(fileEntryToMap(entry));
        map["files"] = std::move(list);
    }
    if (isFirst)
        map["meta"] = m_metaHash.toStdString();

    ChainState next = m_chain;
    const base::Json linked = appendChainLink(next, std::move(map));
    std::string line = base::compactJson(linked);
    const std::int64_t seq = m_chain.seq;
    m_chain = next;

    if (record.severity == Severity::Flag)
        ++m_flaggedCount;
    std::optional<CheckpointRecord> checkpoint;
    const base::MonotonicTime now = base::currentLoop().now();
    if (m_signer && isCheckpointDue(isFirst, record.kind, record.severity, m_lastCheckpointAt, now)) {
        m_lastCheckpointAt = now;
        checkpoint = CheckpointRecord{seq, m_chain.prev, m_signer->keyId(), {}};
    }

    base::Completer<void> done;
    base::Future<void> previous = std::exchange(m_writeChain, done.future());
    co_await writeStep(std::move(previous), done, std::move(line), std::move(checkpoint));
    co_return seq;
}

base::Task<void> SessionLogWriter::writeStep(base::Future<void> previous, base::Completer<void> done,
                                             std::string line, std::optional<CheckpointRecord> checkpoint)
{
    // `previous` never fails: each step completes its successor's wait whatever
    // happened, so one failed write does not stop the ones queued behind it.
    co_await previous;
    std::exception_ptr failure;
    try {
        co_await writeLineAndCheckpoint(std::move(line), std::move(checkpoint));
    } catch (...) {
        failure = std::current_exception();
    }
    done.complete();
    if (failure)
        std::rethrow_exception(failure);
}

base::Task<void> SessionLogWriter::writeLineAndCheckpoint(std::string line, std::optional<CheckpointRecord> checkpoint)
{
    const auto length = static_cast<std::int64_t>(line.size()) + 1;
    co_await m_eventsSink->appendLine(std::move(line));
    m_otherBytes += length;
    if (checkpoint)
        co_await writeCheckpoint(checkpoint->seq, checkpoint->hash);
}

base::Task<void> SessionLogWriter::writeCheckpoint(std::int64_t seq, QString hash)
{
    if (!m_signer)
        co_return;
    try {
        const QString text = checkpointText(m_sessionId, runName(), seq, hash);
        const CheckpointRecord checkpoint{seq, hash, m_signer->keyId(), signText(*m_signer, text)};
        // A checkpoint vouches for what lies on the disk.
        co_await m_eventsSink->sync();
        if (!m_checkpointsSink)
            m_checkpointsSink = m_openCheckpoints(QDir(m_runFolder).filePath(QString::fromLatin1("checkpoints.jsonl")));
        else
            co_await m_checkpointsSink->sync();
        std::string line = base::compactJson(checkpointToMap(checkpoint));
        const auto length = static_cast<std::int64_t>(line.size()) + 1;
        co_await m_checkpointsSink->appendLine(std::move(line));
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
    co_await m_writeChain;
    co_await m_eventsSink->close();
    if (m_checkpointsSink)
        co_await m_checkpointsSink->close();
    co_await writeManifest(m_runFolder, m_chain.prev, m_chain.seq, false, m_metaHash);
    if (m_signer)
        co_await writeAttestation(m_runFolder, m_sessionId, *m_signer);
}

}  // namespace evidence
