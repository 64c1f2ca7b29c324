#include "controller/recovery_files.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/sha256.h"
#include "base/task.h"
#include "core/atomic_file.h"
#include "core/file_digest.h"
#include "core/local_secret.h"
#include "evidence/run_folders.h"
#include "platform/append_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

namespace controller::detail {
namespace {

QString filePath(const QString& folder, const char* name)
{
    return QDir(folder).filePath(QString::fromLatin1(name));
}

// Atomic writes leave their temporary file behind when the process dies
// between writing and renaming; nothing else names them like this.
bool isLeftoverTemporary(const QString& name, const QString& of)
{
    static const QRegularExpression suffix(QStringLiteral("^\\.tmp-[0-9]+-[0-9]+$"));
    return name.startsWith(of) && suffix.match(QStringView(name).sliced(of.size())).hasMatch();
}

}  // namespace

LogOnDisk readLog(const QString& folder, platform::DataProtection& protection)
{
    LogOnDisk log;
    const QString path = filePath(folder, "events.jsonl");
    if (!QFileInfo::exists(path))
        return log;
    const QByteArray stored = core::readWholeFile(path);
    log.wrapped = stored.startsWith(QByteArrayView(core::kProtectedFileMarker, 8));
    log.bytes = log.wrapped ? core::unprotectLocalSecret(protection, QByteArrayView(stored).sliced(8)) : stored;
    log.scan = evidence::scanEventLog(log.bytes);
    return log;
}

QString textOf(const base::Json& record, const char* key)
{
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

bool endsWithOwnRecord(const std::vector<base::Json>& records, const QString& genesis)
{
    if (records.empty() || textOf(records.back(), "kind") != QLatin1String("recovered"))
        return false;
    const base::Json& last = records.back();
    const QString prev = records.size() > 1 ? textOf(records[records.size() - 2], "hash") : genesis;
    base::Json content = last;
    content.erase("hash");
    return last.value("seq", base::Json()) == static_cast<std::int64_t>(records.size() - 1)
        && textOf(last, "prev") == prev && base::sha256Hex(base::canonicalJson(content)) == textOf(last, "hash");
}

void appendRecoveredLine(const QString& folder, const LogOnDisk& log, const std::string& line)
{
    const QString path = filePath(folder, "events.jsonl");
    const std::string separator = log.scan.endsWithLineFeed ? std::string() : std::string("\n");
    if (log.wrapped) {
        QByteArray bytes = log.bytes.left(static_cast<qsizetype>(log.scan.wholeBytes));
        bytes += QByteArray::fromStdString(separator + line);
        core::writeBytesAtomic(path, bytes, core::FileAccess::OwnerOnly);
        return;
    }
    const std::unique_ptr<platform::AppendOnlyFile> file = platform::openAppendOnlyFile(path);
    if (log.scan.tornBytes > 0)
        file->truncate(static_cast<std::uint64_t>(log.scan.wholeBytes));
    const std::string text = separator + line;
    std::size_t written = 0;
    while (written < text.size()) {
        const std::size_t count = file->writeSome({text.data() + written, text.size() - written});
        if (count == 0)
            throw base::FileSystemError(QStringLiteral("write"), path, QStringLiteral("no bytes written"));
        written += count;
    }
    file->dataSync();
    file->close();
}

QString sealedNoteFile(const QString& folder)
{
    return QDir::cleanPath(folder) + QStringLiteral(".sealed");
}

std::optional<SealedNote> readSealedNote(const QString& folder)
{
    const QString file = sealedNoteFile(folder);
    if (!QFileInfo::exists(file))
        return std::nullopt;
    try {
        const base::Json note = base::parseJson(evidence::readFileUnwrapped(file));
        SealedNote sealed;
        sealed.package = textOf(note, "package");
        sealed.interrupted = note.value("interrupted", base::Json(true)) != false;
        if (note.contains("lastRecordAt"))
            sealed.lastRecordAt = textOf(note, "lastRecordAt");
        sealed.runName = textOf(note, "run");
        sealed.session = note.value("session", base::Json());
        sealed.candidate = note.value("candidate", base::Json());
        if (!sealed.package.isEmpty() && QFileInfo(sealed.package).isFile())
            return sealed;
    } catch (const std::exception&) {
        // A note the kill tore names no package: the folder is sealed again.
    }
    return std::nullopt;
}

void writeSealedNote(const QString& folder, const SealedNote& sealed)
{
    base::Json note = base::Json::object();
    note["package"] = base::toJson(sealed.package);
    note["interrupted"] = sealed.interrupted;
    if (sealed.lastRecordAt)
        note["lastRecordAt"] = base::toJson(*sealed.lastRecordAt);
    note["run"] = base::toJson(sealed.runName);
    QByteArray bytes;
    try {
        base::Json whole = note;
        whole["session"] = sealed.session;
        whole["candidate"] = sealed.candidate;
        bytes = QByteArray(core::kProtectedFileMarker, 8) + core::protectLocalSecret(base::compactJsonBytes(whole));
    } catch (const base::FileSystemError&) {
        throw;
    } catch (const std::exception& failure) {
        // Without the protection the note still keeps the folder from being
        // sealed twice; only a note whose folder is gone needs the session.
        base::logDiagnostic(QStringLiteral("sealed note: %1").arg(base::errorMessage(failure)));
        bytes = base::compactJsonBytes(note);
    }
    core::writeBytesAtomic(sealedNoteFile(folder), bytes, core::FileAccess::OwnerOnly);
}

namespace {

base::Task<void> sealAfterNote(SealEvidencePackage seal, SealedNote note, std::function<base::Future<void>(QString package)> afterSeal, QString target,
                               QByteArray key, QString sessionId, QString folder)
{
    note.package = target;
    writeSealedNote(folder, note);
    base::Future<void> sealing = seal(target, key, sessionId, folder);
    co_await sealing;
    if (afterSeal) {
        base::Future<void> after = afterSeal(target);
        co_await after;
    }
}

}  // namespace

SealEvidencePackage notedSealing(SealEvidencePackage seal, SealedNote note,
                                 std::function<base::Future<void>(QString package)> afterSeal)
{
    return [seal = std::move(seal), note = std::move(note), afterSeal = std::move(afterSeal)](
               QString target, QByteArray key, QString sessionId, QString folder) -> base::Future<void> {
        return sealAfterNote(seal, note, afterSeal, std::move(target), std::move(key), std::move(sessionId),
                             std::move(folder));
    };
}

void removeLeftoverTemporaries(const QString& folder)
{
    const QDir run(folder);
    for (const QString& name : run.entryList(QDir::Files | QDir::Hidden)) {
        for (const char* of : {"manifest.json", "attestation.json", "events.jsonl"}) {
            if (isLeftoverTemporary(name, QString::fromLatin1(of)))
                QFile::remove(run.filePath(name));
        }
    }
    const QFileInfo info(QDir::cleanPath(folder));
    const QString note = info.fileName() + QStringLiteral(".sealed");
    for (const QString& name : info.dir().entryList({note + QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden)) {
        if (isLeftoverTemporary(name, note))
            QFile::remove(info.dir().filePath(name));
    }
}

core::RunRegistry registryOf(const QString& workDir, const RecoveryServices& services)
{
    const QString candidateFolder = QFileInfo(workDir).path();
    return services.openRegistry ? services.openRegistry(candidateFolder) : core::openRunRegistry(candidateFolder);
}

base::Task<void> recordEnd(core::RunRegistry registry, QString sessionId, QString runName, bool interrupted,
                           QString package)
{
    base::Future<QString> fingerprinting = core::packageFingerprint(package);
    const QString fingerprint = co_await fingerprinting;
    core::recordRunEnd(registry, sessionId, runName, interrupted, fingerprint);
}

bool endRecorded(core::RunRegistry& registry, const QString& sessionId, const QString& runName)
{
    for (const base::Json& record : core::runsOf(registry, sessionId)) {
        if (textOf(record, "run") == runName && record.contains("endedAt"))
            return true;
    }
    return false;
}


}  // namespace controller::detail
