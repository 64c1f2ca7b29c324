// The recovery of one run folder that was found: its log checked and
// completed, its manifest made whole and signed, and the run sealed.
#include "controller/recovery.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/loop.h"
#include "base/time_text.h"
#include "controller/recovery_files.h"
#include "controller/relay_adapters.h"
#include "core/atomic_file.h"
#include "core/data_folders.h"
#include "core/file_digest.h"
#include "core/local_secret.h"
#include "evidence/background.h"
#include "evidence/hash_chain.h"
#include "evidence/log_check.h"
#include "evidence/manifest.h"
#include "evidence/package_sealing.h"
#include "evidence/pending_reports.h"
#include "evidence/run_folders.h"
#include "platform/file_lock.h"
#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace controller {
namespace {

using detail::candidateOf;
using detail::endRecorded;
using detail::LogOnDisk;
using detail::recordEnd;
using detail::registryOf;
using detail::reopenedReport;
using detail::SealedNote;
using detail::sendStoredReport;
using detail::storeReportFirst;
using detail::textOf;

QString filePath(const QString& folder, const char* name)
{
    return QDir(folder).filePath(QString::fromLatin1(name));
}

std::shared_ptr<platform::DataProtection> protectionOr(std::shared_ptr<platform::DataProtection> protection)
{
    return protection ? protection : core::currentUserProtection();
}

// The manifest's `interrupted`, true when it is not there or not readable.
bool manifestSaysInterrupted(const QString& folder)
{
    try {
        QFile file(filePath(folder, "manifest.json"));
        if (!file.open(QIODevice::ReadOnly))
            return true;
        const base::Json manifest = base::parseJson(file.readAll());
        if (manifest.is_object() && manifest.contains("interrupted") && manifest["interrupted"].is_boolean())
            return manifest["interrupted"].get<bool>();
    } catch (const std::exception&) {
        // A manifest that does not parse is as good as none.
    }
    return true;
}

// The `t` of the last record the run itself wrote.
std::optional<QString> lastRecordTime(const std::vector<base::Json>& records)
{
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (textOf(*it, "kind") == QLatin1String("recovered"))
            continue;
        if (it->contains("t"))
            return base::jsonText((*it)["t"]);
        return std::nullopt;
    }
    return std::nullopt;
}

// The check of the log's whole records against the chain from genesis, the
// evidence files and the checkpoints, in a background worker; answers the
// problems found.
base::Task<base::Json> checkWrittenLog(evidence::LogCheckContext context, std::vector<base::Json> written)
{
    base::Future<base::Json> checking = evidence::runInBackground([context, written] {
        const QString checkpoints = filePath(context.runFolder, "checkpoints.jsonl");
        const QByteArray bytes = QFileInfo::exists(checkpoints) ? core::readWholeFile(checkpoints) : QByteArray();
        return evidence::checkSessionLog(context, written, bytes);
    });
    const base::Json problems = co_await checking;
    co_return problems;
}

// The watchdog's note of a run it saw end by force: none without one,
// {"unreadable": true} for one that does not read as an object.
std::optional<base::Json> readWatchdogNote(const QString& file)
{
    if (!QFileInfo::exists(file))
        return std::nullopt;
    try {
        const base::Json note = base::parseJson(core::readWholeFile(file));
        if (note.is_object())
            return note;
    } catch (const std::exception&) {
        // Recorded as unreadable below.
    }
    return base::Json{{"unreadable", true}};
}

// The "recovered" record, before it is chained: why the run did not end
// normally and what the check of its log found.
base::Json recoveredRecord(const base::Json& problems, bool manifestNotSigned, const std::optional<base::Json>& watchdog,
                           std::int64_t tornBytes)
{
    const bool intact = problems.empty();
    base::Json record = base::Json::object();
    record["kind"] = "recovered";
    // A log that does not prove itself is something the examiner must look at.
    record["severity"] = intact ? "context" : "flag";
    record["t"] = base::toJson(base::utcTimeText(base::currentLoop().wallNow()));
    record["reason"] = manifestNotSigned ? "manifest_not_signed" : (watchdog ? "ended_by_force" : "not_ended_normally");
    if (watchdog)
        record["watchdog"] = *watchdog;
    record["logIntact"] = intact;
    if (!intact)
        record["logProblems"] = problems;
    if (tornBytes > 0)
        record["tornBytes"] = tornBytes;
    return record;
}

}  // namespace

bool attestationMatchesManifest(const QString& folder)
{
    try {
        QFile attestation(filePath(folder, "attestation.json"));
        if (!QFileInfo::exists(filePath(folder, "manifest.json")) || !attestation.open(QIODevice::ReadOnly))
            return false;
        const base::Json map = base::parseJson(attestation.readAll());
        if (!map.is_object() || !map.contains("manifest") || !map["manifest"].is_string())
            return false;
        return base::jsonText(map["manifest"]) == core::fileSha256HexHere(filePath(folder, "manifest.json"));
    } catch (const std::exception&) {
        return false;
    }
}

base::Task<std::vector<base::Json>> readEventLines(QString folder, std::shared_ptr<platform::DataProtection> protection)
{
    protection = protectionOr(std::move(protection));
    base::Future<LogOnDisk> reading =
        evidence::runInBackground([folder, protection] { return detail::readLog(folder, *protection); });
    LogOnDisk log = co_await reading;
    co_return std::move(log.scan.records);
}

bool isRunLocked(const QString& folder)
{
    const QString lockFile = folder + QStringLiteral(".lock");
    if (!QFileInfo::exists(lockFile))
        return false;
    try {
        std::unique_ptr<platform::FileLock> lock = platform::lockFileExclusive(lockFile);
        lock->release();
        return false;
    } catch (const base::FileSystemError&) {
        return true;
    }
}

base::Task<void> recoverInterruptedRun(QString folder, bool manifestNotSigned,
                                       std::shared_ptr<platform::DataProtection> protection,
                                       std::optional<evidence::BuildSigner> signer)
{
    protection = protectionOr(std::move(protection));
    base::Future<LogOnDisk> reading =
        evidence::runInBackground([folder, protection] { return detail::readLog(folder, *protection); });
    const LogOnDisk log = co_await reading;
    const std::vector<base::Json>& records = log.scan.records;
    const base::Json meta = evidence::readRunMeta(folder);
    const QString sessionId =
        meta.contains("session") ? session::parseSessionDescriptor(meta["session"]).sessionId : QString();
    const QString startedAt = meta.contains("startedAt") ? base::jsonText(meta["startedAt"]) : QString();
    const QString genesis = evidence::genesisHash(sessionId, startedAt);
    const QString metaDigest = evidence::metaHash(meta);

    // Before anything is signed again, the log must show what it is: the
    // chain from genesis, the evidence files, the checkpoints.
    const bool ownRecordThere = log.scan.tornBytes == 0 && detail::endsWithOwnRecord(records, genesis);
    std::vector<base::Json> written(records.begin(), ownRecordThere ? records.end() - 1 : records.end());
    evidence::LogCheckContext context;
    context.runFolder = folder;
    context.sessionId = sessionId;
    context.runName = QFileInfo(QDir::cleanPath(folder)).fileName();
    context.genesis = genesis;
    context.metaHash = metaDigest;
    if (signer) {
        context.publicKey = signer->publicKey();
        context.keyId = signer->keyId();
    }
    base::Future<base::Json> checking = checkWrittenLog(context, std::move(written));
    const base::Json problems = co_await checking;

    evidence::ChainState chain = evidence::restoreChain(genesis, records);
    const QString watchdogFile = filePath(folder, "watchdog.json");
    if (!ownRecordThere) {
        base::Json record =
            recoveredRecord(problems, manifestNotSigned, readWatchdogNote(watchdogFile), log.scan.tornBytes);
        if (chain.seq == 0)
            record["meta"] = base::toJson(metaDigest);
        const std::string line = evidence::jsonLine(evidence::appendChainLink(chain, record));
        base::Future<void> appending =
            evidence::runInBackground([folder, log, line] { detail::appendRecoveredLine(folder, log, line); });
        co_await appending;
    } else if (!log.scan.endsWithLineFeed) {
        base::Future<void> ending =
            evidence::runInBackground([folder, log] { detail::appendRecoveredLine(folder, log, {}); });
        co_await ending;
    }
    // The note is in the log, on the disk: only now may it go.
    QFile::remove(watchdogFile);

    base::Future<void> writing = evidence::writeManifest(folder, chain.prev, chain.seq, true, metaDigest, problems);
    co_await writing;
}

base::Task<bool> ensureManifestSigned(QString folder, QString sessionId, std::optional<evidence::BuildSigner> signer,
                                      std::shared_ptr<platform::DataProtection> protection)
{
    const bool hasManifest = QFileInfo::exists(filePath(folder, "manifest.json"));
    if (hasManifest && attestationMatchesManifest(folder))
        co_return manifestSaysInterrupted(folder);
    if (!signer) {
        if (hasManifest)
            co_return manifestSaysInterrupted(folder);
        base::Future<void> recovering = recoverInterruptedRun(folder, false, protection);
        co_await recovering;
        co_return true;
    }
    QFile::remove(filePath(folder, "attestation.json"));
    base::Future<void> recovering = recoverInterruptedRun(folder, hasManifest, protection, signer);
    co_await recovering;
    base::Future<void> signing = evidence::writeAttestation(folder, sessionId, *signer);
    co_await signing;
    co_return true;
}

namespace {

// A run folder found to recover, as its meta.json names it.
struct FoundRun {
    QString folder;
    QString workDir;
    session::SessionDescriptor descriptor;
    session::CandidateIdentity candidate;
    QString runName;
    core::RunRegistry registry;
};

FoundRun readFoundRun(const QString& folder, const QString& workDir, const RecoveryServices& services)
{
    const base::Json meta = evidence::readRunMeta(folder);
    if (!meta.contains("session") || !meta["session"].is_object())
        throw base::FormatError(QStringLiteral("meta.json: no session"));
    const session::SessionDescriptor descriptor = session::parseSessionDescriptor(meta["session"]);
    const session::CandidateIdentity candidate = candidateOf(meta.value("candidate", base::Json()));
    QString runName = meta.contains("run") ? base::jsonText(meta["run"]) : QString();
    if (runName.isEmpty())
        runName = QFileInfo(folder).fileName();
    return FoundRun{folder, workDir, descriptor, candidate, runName, registryOf(workDir, services)};
}

// The run was sealed (by a recovery, or by its own end) and the process died
// before the folder went: finishes that and seals nothing again. A
// reopened-run report it made waits in the store.
base::Task<void> finishSealedRun(FoundRun run, SealedNote note)
{
    if (!endRecorded(run.registry, run.descriptor.sessionId, run.runName)) {
        base::Future<void> recording =
            recordEnd(run.registry, run.descriptor.sessionId, run.runName, note.interrupted, note.package);
        co_await recording;
    }
    if (!QDir(run.folder).removeRecursively())
        base::logDiagnostic(QStringLiteral("package placement: cannot delete the run folder %1").arg(run.folder));
}

// Makes the run's log and manifest whole; answers the note its sealing writes.
base::Task<SealedNote> completeFoundRun(FoundRun run, std::optional<evidence::BuildSigner> signer,
                                        std::shared_ptr<platform::DataProtection> protection)
{
    SealedNote note;
    base::Future<std::vector<base::Json>> reading = readEventLines(run.folder, protection);
    note.lastRecordAt = lastRecordTime(co_await reading);
    base::Future<bool> signing = ensureManifestSigned(run.folder, run.descriptor.sessionId, signer, protection);
    note.interrupted = co_await signing;
    note.runName = run.runName;
    note.session = session::writeSessionFile(run.descriptor);
    note.candidate = session::candidateIdentityToMap(run.candidate);
    co_return note;
}

// The reopened-run report of an interrupted run whose session has a relay:
// when it says the run was reopened, and whether it waits in the store.
struct ReportToSend {
    std::optional<QString> reopenedAt;
    bool stored = false;
};

// Stores the report before anything of the run is removed.
base::Task<ReportToSend> storeReopenedReport(FoundRun run, SealedNote note)
{
    ReportToSend report;
    if (!note.interrupted || !relayConfigured(run.descriptor))
        co_return report;
    report.reopenedAt = base::utcTimeText(base::currentLoop().wallNow());
    try {
        base::Future<QString> storing = storeReportFirst(
            run.workDir,
            reopenedReport(run.candidate, run.descriptor, note.lastRecordAt, run.runName, *report.reopenedAt));
        report.reopenedAt = co_await storing;
        report.stored = true;
    } catch (const std::exception& failure) {
        // The report is then stored only if its send fails, as it can.
        base::logDiagnostic(QStringLiteral("补报异常中断失败：%1").arg(base::errorMessage(failure)));
    }
    co_return report;
}

// Seals the run with its note and places the package; the run's end is
// recorded once the package is in place. Answers the package file.
base::Task<QString> sealFoundRun(FoundRun run, SealedNote note, PackagePlacementServices packages)
{
    packages.seal = detail::notedSealing(
        packages.seal ? packages.seal : evidenceSealing(), note,
        [registry = run.registry, sessionId = run.descriptor.sessionId, runName = run.runName,
         interrupted = note.interrupted](QString package) {
            return base::Future<void>(recordEnd(registry, sessionId, runName, interrupted, std::move(package)));
        });
    base::Future<PackagePlacement> placing =
        placeEvidencePackage(run.folder, run.descriptor, run.candidate, std::nullopt, packages);
    const PackagePlacement placement = co_await placing;
    co_return placement.file;
}

// Sends the reopened-run report without waiting: a stored one is dropped
// from the store once sent, another is stored if its send fails.
void sendReopenedReport(const FoundRun& run, const SealedNote& note, const ReportToSend& report, RelayFactory relay)
{
    if (!report.reopenedAt)
        return;
    const QString reopenedAt = *report.reopenedAt;
    if (report.stored) {
        base::unawaited(sendStoredReport(run.candidate, run.descriptor, note.lastRecordAt, run.runName, run.workDir,
                                         std::move(relay), reopenedAt, run.runName + QLatin1Char('|') + reopenedAt),
                        QStringLiteral("reopened-run report"));
    } else {
        base::unawaited(reportReopenedRun(run.candidate, run.descriptor, note.lastRecordAt, run.runName, run.workDir,
                                          std::move(relay), true, reopenedAt),
                        QStringLiteral("reopened-run report"));
    }
}

}  // namespace

base::Task<ReopenedRun> recoverRun(QString folder, QString workDir, std::optional<evidence::BuildSigner> signer,
                                   RecoveryServices services)
{
    const FoundRun run = readFoundRun(folder, workDir, services);
    detail::removeLeftoverTemporaries(folder);

    SealedNote note;
    ReportToSend report;
    if (const std::optional<SealedNote> sealed = detail::readSealedNote(folder)) {
        note = *sealed;
        base::Future<void> finishing = finishSealedRun(run, note);
        co_await finishing;
    } else {
        base::Future<SealedNote> completing = completeFoundRun(run, signer, services.protection);
        note = co_await completing;
        base::Future<ReportToSend> storing = storeReopenedReport(run, note);
        report = co_await storing;
        base::Future<QString> sealing = sealFoundRun(run, note, services.packages);
        note.package = co_await sealing;
    }

    QFile::remove(folder + QStringLiteral(".relay-pending"));
    QFile::remove(folder + QStringLiteral(".lock"));
    sendReopenedReport(run, note, report, services.relay);
    QFile::remove(detail::sealedNoteFile(folder));
    co_return ReopenedRun{note.package, run.descriptor, run.runName, note.interrupted};
}

}  // namespace controller
