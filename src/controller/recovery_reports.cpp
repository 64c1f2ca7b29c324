// The reopened-run reports: sent to the session's relay, stored when they
// cannot be, and sent again later.
#include "controller/recovery.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/loop.h"
#include "base/time_text.h"
#include "controller/recovery_files.h"
#include "controller/relay_adapters.h"
#include "evidence/pending_reports.h"

#include <QDir>
#include <QSet>

namespace controller {

using detail::textOf;

namespace detail {

session::CandidateIdentity candidateOf(const base::Json& map)
{
    session::CandidateIdentity candidate;
    if (map.is_object()) {
        candidate.name = map.contains("name") ? base::jsonText(map["name"]) : QString();
        candidate.studentId = map.contains("studentId") ? base::jsonText(map["studentId"]) : QString();
    }
    return candidate;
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

}  // namespace detail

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
        const base::Json report = detail::reopenedReport(candidate, descriptor, lastRecordAt, runName, at);
        try {
            base::Future<void> storing = evidence::addPendingReport(workDir, report);
            co_await storing;
        } catch (const std::exception& storeFailure) {
            base::logDiagnostic(QStringLiteral("补报异常中断失败：%1").arg(base::errorMessage(storeFailure)));
        }
    }
    co_return false;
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
            const session::CandidateIdentity candidate = detail::candidateOf(report.value("candidate", base::Json()));
            base::Future<bool> sending =
                detail::sendStoredReport(candidate, descriptor, lastRecordAt, run, workDir, relay, reopenedAt, key);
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

}  // namespace controller
