#include "evidence/evidence_run.h"

#include "base/errors.h"
#include "base/sha256.h"
#include "base/time_text.h"
#include "core/atomic_file.h"
#include "evidence/background.h"
#include "evidence/hash_chain.h"
#include "evidence/line_sink.h"
#include "platform/file_content.h"
#include "platform/file_lock.h"
#include "platform/machine_facts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace evidence {
namespace {

constexpr qint64 kDigestPieceBytes = 4 * 1024 * 1024;

base::Json metaObject(const session::CandidateIdentity& candidate, const session::SessionDescriptor& descriptor,
                      const QString& startedAt, const QString& runName)
{
    base::Json meta = base::Json::object();
    meta["format"] = kEvidenceFormat;
    meta["version"] = kEvidenceFormatVersion;
    meta["session"] = session::writeSessionFile(descriptor);
    meta["configHash"] = base::toJson(session::sessionConfigHash(descriptor));
    meta["candidate"] = session::candidateIdentityToMap(candidate);
    meta["startedAt"] = base::toJson(startedAt);
    meta["run"] = base::toJson(runName);
    meta["appVersion"] = kAppVersion;
    meta["host"] = base::toJson(platform::hostName());
    meta["os"] = base::toJson(platform::createMachineFacts()->osVersionText());
    return meta;
}

}  // namespace

QString fileTimeStamp(base::WallTime time)
{
    QString text = base::utcTimeText(time);
    text.remove(QLatin1Char(':'));
    text.remove(QLatin1Char('.'));
    text.remove(QLatin1Char('-'));
    return text;
}

EvidenceRun::EvidenceRun(QString folder, QString sessionId, QString startedAt, base::Json meta, QString metaDigest,
                         std::unique_ptr<SessionLogWriter> log, std::shared_ptr<platform::FileLock> lock)
    : m_folder(std::move(folder))
    , m_sessionId(std::move(sessionId))
    , m_startedAt(std::move(startedAt))
    , m_meta(std::move(meta))
    , m_metaDigest(std::move(metaDigest))
    , m_lock(std::move(lock))
    , m_log(std::move(log))
{
}

EvidenceRun::~EvidenceRun() = default;

QString EvidenceRun::name() const { return QFileInfo(m_folder).fileName(); }

base::Task<std::shared_ptr<EvidenceRun>> openEvidenceRun(session::CandidateIdentity candidate,
                                                         session::SessionDescriptor descriptor, QString workDir,
                                                         session::RandomSource random)
{
    const base::WallTime now = std::chrono::floor<std::chrono::microseconds>(base::currentLoop().wallNow());
    const QString startedAt = base::utcTimeText(now);
    const QString runName = fileTimeStamp(now) + QLatin1Char('-') + session::randomHexId(random);
    const QString folder = QDir(workDir).filePath(runName);

    core::createFolderChain(QDir(folder).filePath(QStringLiteral("files")));
    const base::Json meta = metaObject(candidate, descriptor, startedAt, runName);
    const QByteArray metaText = base::indentedJsonBytes(meta);
    base::Future<void> metaWritten = core::writeBytesAtomicAsync(QDir(folder).filePath(QStringLiteral("meta.json")),
                                                                 metaText);
    co_await metaWritten;

    const QString genesis = session::chainGenesisHash(descriptor.sessionId, startedAt);
    std::unique_ptr<LineSink> events = openEventLog(QDir(folder).filePath(QStringLiteral("events.jsonl")));
    std::shared_ptr<platform::FileLock> lock = platform::lockFileExclusive(folder + QStringLiteral(".lock"));
    // The digest covers the content as a reader of the file will see it.
    const QString digest = metaHash(base::parseJson(metaText));
    auto log = std::make_unique<SessionLogWriter>(folder, std::move(events), descriptor.sessionId, genesis, digest,
                                                  lock);
    co_return std::make_shared<EvidenceRun>(folder, descriptor.sessionId, startedAt, meta, digest, std::move(log),
                                            std::move(lock));
}

base::Task<session::EvidenceFileEntry> writeEvidenceFile(EvidenceRun& run, QString dir, QString name, QByteArray bytes)
{
    const QString relative = QStringLiteral("files/") + dir + QLatin1Char('/') + name;
    const QString folder = QDir(run.folder()).filePath(QStringLiteral("files/") + dir);
    const QString file = QDir(folder).filePath(name);
    base::Future<QString> written = runInBackground([folder, file, bytes] {
        core::createFolderChain(folder);
        platform::writeFileContent(file, bytes, platform::FlushToDisk::Yes);
        return base::sha256Hex(bytes);
    });
    const QString digest = co_await written;
    run.log().countSavedFile(name, bytes.size());
    co_return session::EvidenceFileEntry{relative, digest, bytes.size()};
}

QString fileSha256Sync(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw base::FileSystemError(QStringLiteral("readSync failed"), path, file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(static_cast<qsizetype>(kDigestPieceBytes), Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(piece.data(), kDigestPieceBytes);
        if (count < 0)
            throw base::FileSystemError(QStringLiteral("readSync failed"), path, file.errorString());
        if (count == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), static_cast<qsizetype>(count)));
    }
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace evidence
