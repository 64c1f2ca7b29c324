#pragma once

#include "base/future.h"
#include "base/json.h"
#include "base/task.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace evidence {

// Runs asynchronous steps one after another: each starts when every step
// handed in before it has finished, whether that one succeeded or failed, and
// the caller receives the step's own result or failure. Loop thread only.
class ExclusiveRunner {
public:
    template <typename T>
    base::Future<T> runExclusive(std::function<base::Future<T>()> task)
    {
        base::Completer<T> result;
        const base::Future<void> previous = m_last;
        base::Completer<void> finished;
        m_last = finished.future();
        previous.then([task = std::move(task), result, finished] {
            base::Future<T> running = startSafely(task);
            running.then([running, result, finished] {
                if (running.hasError()) {
                    result.fail(running.error());
                } else if constexpr (std::is_void_v<T>) {
                    result.complete();
                } else {
                    result.complete(running.result());
                }
                finished.complete();
            });
        });
        return result.future();
    }

private:
    template <typename T>
    static base::Future<T> startSafely(const std::function<base::Future<T>()>& task)
    {
        try {
            return task();
        } catch (...) {
            return base::Future<T>::failed(std::current_exception());
        }
    }

    base::Future<void> m_last = base::Future<void>::ready();
};

// The lock of pending-reports.json: every change of the store runs under it.
// Lives as long as the application.
ExclusiveRunner& pendingReportLock();

// runsFolder/../pending-reports.json.
QString pendingReportsFile(const QString& runsFolder);

// The report's `reportId`, else its `run` + "|" + its `reopenedAt`.
QString pendingReportKey(const base::Json& report);

// The stored reports. A missing file, text that is not JSON, a protected file
// this user cannot open, or anything but a list of objects gives an empty
// list. Plain files of earlier builds are read as they are. Reads
// synchronously; the file is small.
base::Json listPendingReports(const QString& runsFolder);

// Writes the list as compact JSON, protected for the current user behind the
// "VRNQDP01" marker, atomically and owner-only (0600), or deletes the file
// when the list is empty. Call it under pendingReportLock().
base::Task<void> savePendingReports(QString runsFolder, base::Json reports);

// Stores `report` with `reportId` set to its key, unless a report with that key
// is stored already; runs under pendingReportLock().
base::Future<void> addPendingReport(QString runsFolder, base::Json report);

// Keeps the stored reports whose key is not in `keys`; answers how many are
// kept. Runs under pendingReportLock().
base::Future<std::int64_t> dropDeliveredReports(QString runsFolder, QSet<QString> keys);

// Whether at least one report is stored.
bool hasPendingReports(const QString& runsFolder);

// The keys of reports being sent right now, so that no two sends of one
// report overlap. Marking answers false when the key is marked already.
// Loop thread only.
bool markReportInFlight(const QString& key);
void clearReportInFlight(const QString& key);

}  // namespace evidence
