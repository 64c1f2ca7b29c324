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

using detail::LogOnDisk;
using detail::SealedNote;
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

session::CandidateIdentity candidateOf(const base::Json& map)
{
    session::CandidateIdentity candidate;
    if (map.is_object()) {
        candidate.name = map.contains("name") ? base::jsonText(map["name"]) : QString();
        candidate.studentId = map.contains("studentId") ? base::jsonText(map["studentId"]) : QString();
    }
    return candidate;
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
    base::Future<base::Json> checking = evidence::runInBackground([context, written] {
        const QString checkpoints = filePath(context.runFolder, "checkpoints.jsonl");
        const QByteArray bytes = QFileInfo::exists(checkpoints) ? core::readWholeFile(checkpoints) : QByteArray();
        return evidence::checkSessionLog(context, written, bytes);
    });
    const base::Json problems = co_await checking;

    evidence::ChainState chain = evidence::restoreChain(genesis, records);
    const QString watchdogFile = filePath(folder, "watchdog.json");
    if (!ownRecordThere) {
        std::optional<base::Json> watchdog;
        if (QFileInfo::exists(watchdogFile)) {
            try {
                const base::Json note = base::parseJson(core::readWholeFile(watchdogFile));
                if (note.is_object())
                    watchdog = note;
            } catch (const std::exception&) {
                // Recorded as unreadable below.
            }
            if (!watchdog)
                watchdog = base::Json{{"unreadable", true}};
        }

        const bool intact = problems.empty();
        base::Json record = base::Json::object();
        record["kind"] = "recovered";
        // A log that does not prove itself is something the examiner must look at.
        record["severity"] = intact ? "context" : "flag";
        record["t"] = base::toJson(base::utcTimeText(base::currentLoop().wallNow()));
        record["reason"] =
            manifestNotSigned ? "manifest_not_signed" : (watchdog ? "ended_by_force" : "not_ended_normally");
        if (watchdog)
            record["watchdog"] = *watchdog;
        record["logIntact"] = intact;
        if (!intact)
            record["logProblems"] = problems;
        if (log.scan.tornBytes > 0)
            record["tornBytes"] = log.scan.tornBytes;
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

base::Task<bool> reportReopenedRun(session::CandidateIdentity candidate, session::SessionDescriptor descriptor,
                                   std::optional<QString> lastRecordAt, QString runName, QString workDir,
                                   RelayFactory relay, bool storeOnFailure, std::optional<QString> reopenedAt)
{
    if (!relayConfigured(descriptor))
        co_return true;
    if (!relay.isAvailable())
        relay = evidenceRelayFactory();
    const QString at = reopenedAt.value_or(base::utcTimeText(base::currentLoop().wallNow()));
    const QString reportId = runName + QLatin1Char('|') + at;
    base::Json event = base::Json::object();
    event["kind"] = "recovered";
    event["severity"] = "flag";
    event["t"] = base::toJson(at);
    event["live"] = "reopened";
    event["reportId"] = base::toJson(reportId);
    if (lastRecordAt)
        event["lastRecordAt"] = base::toJson(*lastRecordAt);

    std::shared_ptr<LiveRelayClient> client = relay.makeClient(candidate, descriptor, runName, workDir);
    std::exception_ptr failure;
    try {
        base::Future<void> sending = base::withTimeout(
            client->sendLiveItem(event, QDir(workDir).filePath(runName), QStringList()), kReopenedReportLimit);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    client->closeRelayClient();
    if (!failure)
        co_return true;
    base::logDiagnostic(QStringLiteral("补报异常中断失败：%1").arg(base::errorMessage(failure)));
    if (storeOnFailure) {
        base::Json report = base::Json::object();
        report["session"] = session::writeSessionFile(descriptor);
        report["run"] = base::toJson(runName);
        report["candidate"] = session::candidateIdentityToMap(candidate);
        if (lastRecordAt)
            report["lastRecordAt"] = base::toJson(*lastRecordAt);
        report["reopenedAt"] = base::toJson(at);
        try {
            base::Future<void> storing = evidence::addPendingReport(workDir, report);
            co_await storing;
        } catch (const std::exception& storeFailure) {
            base::logDiagnostic(QStringLiteral("补报异常中断失败：%1").arg(base::errorMessage(storeFailure)));
        }
    }
    co_return false;
}

namespace {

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

// Whether the run registry already names the run's end.
bool endRecorded(core::RunRegistry& registry, const QString& sessionId, const QString& runName)
{
    for (const base::Json& record : core::runsOf(registry, sessionId)) {
        if (textOf(record, "run") == runName && record.contains("endedAt"))
            return true;
    }
    return false;
}

// Stores the reopened-run report before anything of the run is removed, so
// that a kill cannot lose it; the report sent right after the sealing then
// only takes it out of the store again. A report of the run that is stored
// already (a recovery killed before it sealed) is kept, with its reopenedAt.
base::Task<QString> storeReportFirst(QString workDir, base::Json report)
{
    base::Future<QString> storing = evidence::pendingReportLock().runExclusive<QString>(
        [workDir, report]() -> base::Future<QString> {
            base::Json reports = evidence::listPendingReports(workDir);
            const QString run = textOf(report, "run");
            for (const base::Json& stored : reports) {
                if (textOf(stored, "run") == run && !textOf(stored, "reopenedAt").isEmpty())
                    return base::Future<QString>::ready(textOf(stored, "reopenedAt"));
            }
            base::Json copy = report;
            copy["reportId"] = base::toJson(evidence::pendingReportKey(report));
            reports.push_back(std::move(copy));
            base::Future<void> saving = evidence::savePendingReports(workDir, std::move(reports));
            base::Completer<QString> done;
            saving.then([saving, done, at = textOf(report, "reopenedAt")] {
                if (saving.hasError())
                    done.fail(saving.error());
                else
                    done.complete(at);
            });
            return done.future();
        });
    co_return co_await storing;
}

// Sends a stored report and, once the relay took it, drops it from the
// store; a send of the same report that is under way already answers false.
base::Task<bool> sendStoredReport(session::CandidateIdentity candidate, session::SessionDescriptor descriptor,
                                  std::optional<QString> lastRecordAt, QString runName, QString workDir,
                                  RelayFactory relay, QString reopenedAt, QString key)
{
    if (!evidence::markReportInFlight(key))
        co_return false;
    bool sent = false;
    std::exception_ptr failure;
    try {
        base::Future<bool> reporting =
            reportReopenedRun(candidate, descriptor, lastRecordAt, runName, workDir, relay, false, reopenedAt);
        sent = co_await reporting;
        if (sent) {
            base::Future<std::int64_t> dropping = evidence::dropDeliveredReports(workDir, {key});
            co_await dropping;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    evidence::clearReportInFlight(key);
    if (failure)
        std::rethrow_exception(failure);
    co_return sent;
}

base::Json reopenedReport(const session::CandidateIdentity& candidate, const session::SessionDescriptor& descriptor,
                          const std::optional<QString>& lastRecordAt, const QString& runName, const QString& reopenedAt)
{
    base::Json report = base::Json::object();
    report["session"] = session::writeSessionFile(descriptor);
    report["run"] = base::toJson(runName);
    report["candidate"] = session::candidateIdentityToMap(candidate);
    if (lastRecordAt)
        report["lastRecordAt"] = base::toJson(*lastRecordAt);
    report["reopenedAt"] = base::toJson(reopenedAt);
    return report;
}

}  // namespace

base::Task<ReopenedRun> recoverRun(QString folder, QString workDir, std::optional<evidence::BuildSigner> signer,
                                   RecoveryServices services)
{
    const base::Json meta = evidence::readRunMeta(folder);
    if (!meta.contains("session") || !meta["session"].is_object())
        throw base::FormatError(QStringLiteral("meta.json: no session"));
    const session::SessionDescriptor descriptor = session::parseSessionDescriptor(meta["session"]);
    const session::CandidateIdentity candidate = candidateOf(meta.value("candidate", base::Json()));
    QString runName = meta.contains("run") ? base::jsonText(meta["run"]) : QString();
    if (runName.isEmpty())
        runName = QFileInfo(folder).fileName();
    core::RunRegistry registry = registryOf(workDir, services);
    detail::removeLeftoverTemporaries(folder);

    SealedNote note;
    std::optional<QString> reopenedAt;
    bool reportStored = false;
    if (const std::optional<SealedNote> sealed = detail::readSealedNote(folder)) {
        // The run was sealed (by a recovery, or by its own end) and the
        // process died before the folder went: finish that, seal nothing
        // again. A reopened-run report it made waits in the store.
        note = *sealed;
        if (!endRecorded(registry, descriptor.sessionId, runName)) {
            base::Future<void> recording =
                recordEnd(registry, descriptor.sessionId, runName, note.interrupted, note.package);
            co_await recording;
        }
        if (!QDir(folder).removeRecursively())
            base::logDiagnostic(QStringLiteral("package placement: cannot delete the run folder %1").arg(folder));
    } else {
        base::Future<std::vector<base::Json>> reading = readEventLines(folder, services.protection);
        note.lastRecordAt = lastRecordTime(co_await reading);

        base::Future<bool> signing = ensureManifestSigned(folder, descriptor.sessionId, signer, services.protection);
        note.interrupted = co_await signing;
        note.runName = runName;
        note.session = session::writeSessionFile(descriptor);
        note.candidate = session::candidateIdentityToMap(candidate);

        if (note.interrupted && relayConfigured(descriptor)) {
            reopenedAt = base::utcTimeText(base::currentLoop().wallNow());
            try {
                base::Future<QString> storing = storeReportFirst(
                    workDir, reopenedReport(candidate, descriptor, note.lastRecordAt, runName, *reopenedAt));
                reopenedAt = co_await storing;
                reportStored = true;
            } catch (const std::exception& failure) {
                // The report is then stored only if its send fails, as it can.
                base::logDiagnostic(QStringLiteral("补报异常中断失败：%1").arg(base::errorMessage(failure)));
            }
        }

        PackagePlacementServices packages = services.packages;
        packages.seal = detail::notedSealing(
            services.packages.seal ? services.packages.seal : evidenceSealing(), note,
            [registry, sessionId = descriptor.sessionId, runName, interrupted = note.interrupted](QString package) {
                return base::Future<void>(recordEnd(registry, sessionId, runName, interrupted, std::move(package)));
            });
        base::Future<PackagePlacement> placing =
            placeEvidencePackage(folder, descriptor, candidate, std::nullopt, packages);
        note.package = (co_await placing).file;
    }

    QFile::remove(folder + QStringLiteral(".relay-pending"));
    QFile::remove(folder + QStringLiteral(".lock"));
    if (reopenedAt && reportStored) {
        base::unawaited(sendStoredReport(candidate, descriptor, note.lastRecordAt, runName, workDir, services.relay,
                                         *reopenedAt, runName + QLatin1Char('|') + *reopenedAt),
                        QStringLiteral("reopened-run report"));
    } else if (reopenedAt) {
        base::unawaited(reportReopenedRun(candidate, descriptor, note.lastRecordAt, runName, workDir, services.relay,
                                          true, *reopenedAt),
                        QStringLiteral("reopened-run report"));
    }
    QFile::remove(detail::sealedNoteFile(folder));
    co_return ReopenedRun{note.package, descriptor, runName, note.interrupted};
}

base::Task<std::int64_t> retryPendingReports(QString workDir, RelayFactory relay)
{
    static bool retrying = false;
    if (retrying)
        co_return static_cast<std::int64_t>(evidence::listPendingReports(workDir).size());
    retrying = true;
    std::exception_ptr failure;
    std::int64_t kept = 0;
    try {
        base::Future<base::Json> reading = evidence::pendingReportLock().runExclusive<base::Json>(
            [workDir] { return base::Future<base::Json>::ready(evidence::listPendingReports(workDir)); });
        const base::Json reports = co_await reading;
        const base::WallTime cutoff = base::currentLoop().wallNow() - kPendingReportLife;
        QSet<QString> dropped;
        for (const base::Json& report : reports) {
            const QString key = evidence::pendingReportKey(report);
            const QString reopenedAt = textOf(report, "reopenedAt");
            const std::optional<base::WallTime> at = base::parseUtcTimeText(reopenedAt);
            if (!at || *at < cutoff) {
                dropped.insert(key);
                continue;
            }
            session::SessionDescriptor descriptor;
            try {
                descriptor = session::parseSessionDescriptor(report.value("session", base::Json()));
            } catch (const std::exception&) {
                dropped.insert(key);
                continue;
            }
            const QString run = textOf(report, "run");
            if (run.isEmpty()) {
                dropped.insert(key);
                continue;
            }
            // Sent and dropped meanwhile by the recovery that stored it.
            bool stored = false;
            for (const base::Json& now : evidence::listPendingReports(workDir))
                stored = stored || evidence::pendingReportKey(now) == key;
            if (!stored)
                continue;
            std::optional<QString> lastRecordAt;
            if (report.contains("lastRecordAt"))
                lastRecordAt = base::jsonText(report["lastRecordAt"]);
            base::Future<bool> sending = sendStoredReport(candidateOf(report.value("candidate", base::Json())),
                                                          descriptor, lastRecordAt, run, workDir, relay, reopenedAt, key);
            co_await sending;
        }
        base::Future<std::int64_t> dropping = evidence::dropDeliveredReports(workDir, dropped);
        kept = co_await dropping;
    } catch (...) {
        failure = std::current_exception();
    }
    retrying = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return kept;
}

namespace {

// A live item's copy of the run's files and its sealed file, left by a kill
// while it was being sent: folder "relay-<microseconds>" and that + ".item".
bool isLiveItemLeftover(const QFileInfo& entry)
{
    static const QRegularExpression name(QStringLiteral("^relay-[0-9]+(\\.item)?$"));
    return !entry.isSymLink() && name.match(entry.fileName()).hasMatch()
        && entry.isDir() != entry.fileName().endsWith(QLatin1String(".item"));
}

void removeLiveItemLeftovers(const QString& workDir)
{
    const QDir work(workDir);
    const QFileInfoList entries = work.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // A session that runs still sends its items.
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().endsWith(QLatin1String(".lock")) && isRunLocked(entry.filePath().chopped(5)))
            return;
    }
    for (const QFileInfo& entry : entries) {
        if (!isLiveItemLeftover(entry) || !platform::isOwnedByCurrentUser(entry.filePath()))
            continue;
        const bool removed = entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath());
        if (!removed)
            base::logDiagnostic(QStringLiteral("recovery: cannot remove the leftover %1").arg(entry.filePath()));
    }
}

// What recoveries and session ends that were killed after their package was
// in place left beside a folder that is gone already: the note, and with it
// the run's end to record and its package to list.
base::Task<std::vector<ReopenedRun>> finishSealedRuns(QString workDir, RecoveryServices services)
{
    std::vector<ReopenedRun> finished;
    for (const QFileInfo& noteFile :
         QDir(workDir).entryInfoList({QStringLiteral("*.sealed")}, QDir::Files | QDir::Hidden)) {
        const QString folder = noteFile.absolutePath() + QLatin1Char('/') + noteFile.completeBaseName();
        if (QFileInfo::exists(folder)) {
            // A kill while the sealed folder was being deleted can take its meta.json first; with
            // the package the note names in place, the rest of the folder goes too.
            if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("meta.json"))) || !detail::readSealedNote(folder))
                continue;
            if (!QDir(folder).removeRecursively()) {
                base::logDiagnostic(QStringLiteral("package placement: cannot delete the run folder %1").arg(folder));
                continue;
            }
        }
        detail::removeLeftoverTemporaries(folder);
        QFile::remove(folder + QStringLiteral(".relay-pending"));
        QFile::remove(folder + QStringLiteral(".lock"));
        try {
            const std::optional<SealedNote> note = detail::readSealedNote(folder);
            if (note && note->session.is_object() && !note->runName.isEmpty()) {
                const session::SessionDescriptor descriptor = session::parseSessionDescriptor(note->session);
                core::RunRegistry registry = registryOf(workDir, services);
                if (!endRecorded(registry, descriptor.sessionId, note->runName)) {
                    base::Future<void> recording =
                        recordEnd(registry, descriptor.sessionId, note->runName, note->interrupted, note->package);
                    co_await recording;
                }
                finished.push_back(ReopenedRun{note->package, descriptor, note->runName, note->interrupted});
            }
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("恢复证据失败：%1：%2").arg(folder, base::errorMessage(failure)));
        }
        QFile::remove(noteFile.filePath());
    }
    co_return finished;
}

}  // namespace

base::Task<std::vector<ReopenedRun>> recoverInterruptedRuns(RecoveryServices services)
{
    base::Future<QString> locating = services.workDirectory ? services.workDirectory() : core::appDataDirectory();
    const QString workDir = co_await locating;

    // What sealings killed midway left, in the package folders and here.
    try {
        base::Future<QStringList> listing =
            services.packages.outputFolders ? services.packages.outputFolders() : core::packageOutputFolders();
        QStringList folders = co_await listing;
        folders.append(workDir);
        evidence::removeSealingLeftovers(folders);
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("recovery: package folders: %1").arg(base::errorMessage(failure)));
    }
    removeLiveItemLeftovers(workDir);

    base::Future<std::vector<ReopenedRun>> finishing = finishSealedRuns(workDir, services);
    std::vector<ReopenedRun> reopened = co_await finishing;

    const QStringList folders = evidence::listRecoverableRuns(
        workDir, isRunLocked, [](const QString& folder, evidence::SkippedRun why) {
            const QString reason = why == evidence::SkippedRun::Locked
                                       ? QStringLiteral("a running instance holds its lock; left as it is")
                                       : QStringLiteral("it has no meta.json; left as it is");
            base::logDiagnostic(QStringLiteral("恢复证据失败：%1：%2").arg(folder, reason));
        });
    if (folders.isEmpty())
        co_return reopened;
    std::optional<evidence::BuildSigner> signer;
    if (services.loadSigner) {
        try {
            base::Future<std::optional<evidence::BuildSigner>> loading = services.loadSigner();
            signer = co_await loading;
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("recovery: no build signer: %1").arg(base::errorMessage(failure)));
        }
    }
    for (const QString& folder : folders) {
        try {
            base::Future<ReopenedRun> recovering = recoverRun(folder, workDir, signer, services);
            reopened.push_back(co_await recovering);
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("恢复证据失败：%1：%2").arg(folder, base::errorMessage(failure)));
        }
    }
    co_return reopened;
}

}  // namespace controller
