#include "evidence/pending_reports.h"

#include "base/errors.h"
#include "core/atomic_file.h"
#include "core/local_secret.h"
#include "evidence/run_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace evidence {

ExclusiveRunner& pendingReportLock()
{
    static ExclusiveRunner lock;
    return lock;
}

QString pendingReportsFile(const QString& runsFolder)
{
    return QDir(QFileInfo(QDir::cleanPath(runsFolder)).path()).filePath(QStringLiteral("pending-reports.json"));
}

QString pendingReportKey(const base::Json& report)
{
    if (report.is_object()) {
        const auto id = report.find("reportId");
        if (id != report.end() && id->is_string())
            return QString::fromStdString(id->get<std::string>());
    }
    const auto member = [&report](const char* name) {
        if (!report.is_object())
            return QString();
        const auto found = report.find(name);
        return found != report.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                           : QString();
    };
    return member("run") + u'|' + member("reopenedAt");
}

base::Json listPendingReports(const QString& runsFolder)
{
    const QString file = pendingReportsFile(runsFolder);
    try {
        if (!QFileInfo::exists(file))
            return base::Json::array();
        base::Json reports = base::parseJson(readFileUnwrapped(file));
        if (!reports.is_array())
            return base::Json::array();
        for (const base::Json& report : reports) {
            if (!report.is_object())
                return base::Json::array();
        }
        return reports;
    } catch (const std::exception&) {
        return base::Json::array();
    }
}

base::Task<void> savePendingReports(QString runsFolder, base::Json reports)
{
    const QString file = pendingReportsFile(runsFolder);
    if (reports.empty()) {
        QFile stored(file);
        if (stored.exists() && !stored.remove())
            throw base::FileSystemError(QStringLiteral("remove"), file, stored.errorString());
        co_return;
    }
    // Each report holds its session's relay write token: only this user may read it.
    QByteArray bytes(core::kProtectedFileMarker, 8);
    bytes += core::protectLocalSecret(base::compactJsonBytes(reports));
    base::Future<void> writing = core::writeBytesAtomicAsync(file, bytes, core::FileAccess::OwnerOnly);
    co_await writing;
}

base::Future<void> addPendingReport(QString runsFolder, base::Json report)
{
    return pendingReportLock().runExclusive<void>([runsFolder, report]() -> base::Future<void> {
        base::Json reports = listPendingReports(runsFolder);
        const QString key = pendingReportKey(report);
        for (const base::Json& stored : reports) {
            if (pendingReportKey(stored) == key)
                return base::Future<void>::ready();
        }
        base::Json copy = report.is_object() ? report : base::Json::object();
        copy["reportId"] = base::toJson(key);
        reports.push_back(std::move(copy));
        return savePendingReports(runsFolder, std::move(reports));
    });
}

base::Future<std::int64_t> dropDeliveredReports(QString runsFolder, QSet<QString> keys)
{
    return pendingReportLock().runExclusive<std::int64_t>([runsFolder, keys]() -> base::Future<std::int64_t> {
        base::Json kept = base::Json::array();
        for (const base::Json& report : listPendingReports(runsFolder)) {
            if (!keys.contains(pendingReportKey(report)))
                kept.push_back(report);
        }
        const auto count = static_cast<std::int64_t>(kept.size());
        base::Future<void> saving = savePendingReports(runsFolder, std::move(kept));
        base::Completer<std::int64_t> done;
        saving.then([saving, done, count] {
            if (saving.hasError())
                done.fail(saving.error());
            else
                done.complete(count);
        });
        return done.future();
    });
}

bool hasPendingReports(const QString& runsFolder)
{
    return !listPendingReports(runsFolder).empty();
}

namespace {

QSet<QString>& reportsInFlight()
{
    static QSet<QString> keys;
    return keys;
}

}  // namespace

bool markReportInFlight(const QString& key)
{
    if (reportsInFlight().contains(key))
        return false;
    reportsInFlight().insert(key);
    return true;
}

void clearReportInFlight(const QString& key)
{
    reportsInFlight().remove(key);
}

}  // namespace evidence
