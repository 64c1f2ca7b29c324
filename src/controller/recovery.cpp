#include "controller/recovery.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/loop.h"
#include "base/time_text.h"
#include "controller/relay_adapters.h"
#include "core/data_folders.h"
#include "core/file_digest.h"
#include "core/local_secret.h"
#include "evidence/hash_chain.h"
#include "evidence/manifest.h"
#include "evidence/pending_reports.h"
#include "evidence/run_folders.h"
#include "platform/file_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace controller {
namespace {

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
    std::vector<base::Json> records;
    const QString log = filePath(folder, "events.jsonl");
    if (!QFileInfo::exists(log))
        co_return records;
    base::Future<QByteArray> reading = evidence::readStoredFile(log, protectionOr(std::move(protection)));
    const QByteArray bytes = co_await reading;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        base::Json record;
        try {
            record = base::parseJson(line.toUtf8());
        } catch (const base::FormatError&) {
            break;  // a line torn by the crash ends the log
        }
        if (!record.is_object())
            throw base::FormatError(QStringLiteral("events.jsonl: a record is not an object"));
        records.push_back(std::move(record));
    }
    co_return records;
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
                                       std::shared_ptr<platform::DataProtection> protection)
{
    base::Future<std::vector<base::Json>> reading = readEventLines(folder, protection);
    std::vector<base::Json> records = co_await reading;
    const base::Json meta = evidence::readRunMeta(folder);
    const QString sessionId =
        meta.contains("session") ? session::parseSessionDescriptor(meta["session"]).sessionId : QString();
    const QString startedAt = meta.contains("startedAt") ? base::jsonText(meta["startedAt"]) : QString();

    evidence::ChainState chain;
    if (!records.empty()) {
        chain.prev = base::jsonText(records.back().value("hash", base::Json()));
        chain.seq = static_cast<std::int64_t>(records.size());
    } else {
        chain.prev = evidence::genesisHash(sessionId, startedAt);
    }

    std::optional<base::Json> watchdog;
    const QString watchdogFile = filePath(folder, "watchdog.json");
    if (QFileInfo::exists(watchdogFile)) {
        QFile file(watchdogFile);
        try {
            if (file.open(QIODevice::ReadOnly)) {
                const base::Json note = base::parseJson(file.readAll());
                if (note.is_object())
                    watchdog = note;
            }
        } catch (const std::exception&) {
        }
        file.close();
        if (!watchdog)
            watchdog = base::Json{{"unreadable", true}};
        QFile::remove(watchdogFile);
    }

    base::Json record = base::Json::object();
    record["kind"] = "recovered";
    record["severity"] = "context";
    record["t"] = base::toJson(base::utcTimeText(base::currentLoop().wallNow()));
    record["reason"] = manifestNotSigned ? "manifest_not_signed" : (watchdog ? "ended_by_force" : "not_ended_normally");
    if (watchdog)
        record["watchdog"] = *watchdog;
    records.push_back(evidence::appendChainLink(chain, record));

    {
        const QString log = filePath(folder, "events.jsonl");
        QFile file(log);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw base::FileSystemError(QStringLiteral("open"), log, file.errorString());
        for (const base::Json& line : records) {
            const std::string text = evidence::jsonLine(line);
            if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
                throw base::FileSystemError(QStringLiteral("write"), log, file.errorString());
        }
        if (!file.flush())
            throw base::FileSystemError(QStringLiteral("flush"), log, file.errorString());
        file.close();
    }
    base::Future<void> writing = evidence::writeManifest(folder, chain.prev, chain.seq, true, evidence::metaHash(meta));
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
    base::Future<void> recovering = recoverInterruptedRun(folder, hasManifest, protection);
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

    base::Future<std::vector<base::Json>> reading = readEventLines(folder, services.protection);
    const std::vector<base::Json> records = co_await reading;
    std::optional<QString> lastRecordAt;
    if (!records.empty() && records.back().contains("t"))
        lastRecordAt = base::jsonText(records.back()["t"]);

    base::Future<bool> signing = ensureManifestSigned(folder, descriptor.sessionId, signer, services.protection);
    const bool interrupted = co_await signing;

    if (!services.packages.seal)
        services.packages.seal = evidenceSealing();
    base::Future<PackagePlacement> placing =
        placeEvidencePackage(folder, descriptor, candidate, std::nullopt, services.packages);
    const PackagePlacement placement = co_await placing;

    QFile::remove(folder + QStringLiteral(".relay-pending"));
    QFile::remove(folder + QStringLiteral(".lock"));

    const QString candidateFolder = QFileInfo(workDir).path();
    core::RunRegistry registry =
        services.openRegistry ? services.openRegistry(candidateFolder) : core::openRunRegistry(candidateFolder);
    base::Future<QString> fingerprinting = core::packageFingerprint(placement.file);
    const QString fingerprint = co_await fingerprinting;
    core::recordRunEnd(registry, descriptor.sessionId, runName, interrupted, fingerprint);

    if (interrupted) {
        base::unawaited(reportReopenedRun(candidate, descriptor, lastRecordAt, runName, workDir, services.relay),
                        QStringLiteral("reopened-run report"));
    }
    co_return ReopenedRun{placement.file, descriptor, runName, interrupted};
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
        auto delivered = std::make_shared<QSet<QString>>();
        for (const base::Json& report : reports) {
            const QString key = evidence::pendingReportKey(report);
            const QString reopenedAt = report.contains("reopenedAt") ? base::jsonText(report["reopenedAt"]) : QString();
            const std::optional<base::WallTime> at = base::parseUtcTimeText(reopenedAt);
            if (!at || *at < cutoff) {
                delivered->insert(key);
                continue;
            }
            session::SessionDescriptor descriptor;
            try {
                descriptor = session::parseSessionDescriptor(report.value("session", base::Json()));
            } catch (const std::exception&) {
                delivered->insert(key);
                continue;
            }
            const QString run = report.contains("run") ? base::jsonText(report["run"]) : QString();
            if (run.isEmpty()) {
                delivered->insert(key);
                continue;
            }
            std::optional<QString> lastRecordAt;
            if (report.contains("lastRecordAt"))
                lastRecordAt = base::jsonText(report["lastRecordAt"]);
            base::Future<bool> reporting = reportReopenedRun(candidateOf(report.value("candidate", base::Json())),
                                                             descriptor, lastRecordAt, run, workDir, relay, false,
                                                             reopenedAt);
            if (co_await reporting)
                delivered->insert(key);
        }
        base::Future<std::int64_t> dropping = evidence::pendingReportLock().runExclusive<std::int64_t>(
            [workDir, delivered]() -> base::Future<std::int64_t> {
                base::Json keep = base::Json::array();
                for (const base::Json& report : evidence::listPendingReports(workDir)) {
                    if (!delivered->contains(evidence::pendingReportKey(report)))
                        keep.push_back(report);
                }
                const auto count = static_cast<std::int64_t>(keep.size());
                base::Future<void> saving = evidence::savePendingReports(workDir, keep);
                base::Completer<std::int64_t> done;
                saving.then([saving, done, count] {
                    if (saving.hasError())
                        done.fail(saving.error());
                    else
                        done.complete(count);
                });
                return done.future();
            });
        kept = co_await dropping;
    } catch (...) {
        failure = std::current_exception();
    }
    retrying = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return kept;
}

base::Task<std::vector<ReopenedRun>> recoverInterruptedRuns(RecoveryServices services)
{
    base::Future<QString> locating = services.workDirectory ? services.workDirectory() : core::appDataDirectory();
    const QString workDir = co_await locating;
    const QStringList folders = evidence::listRecoverableRuns(workDir, isRunLocked);
    std::vector<ReopenedRun> reopened;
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
