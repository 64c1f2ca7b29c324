#pragma once

#include "base/json.h"
#include "base/loop.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace platform {
class DataProtection;
class UserStore;
}  // namespace platform

namespace core {

// Where the protected copy of the run records lives in the per-user store.
inline constexpr char kRunsKeyPath[] = "Software\\Pelmarovin\\Varnoquin";
inline constexpr char kRunsValueName[] = "Runs";
// Larger (and empty) stored copies read as absent, and saving keeps the copy
// within it.
inline constexpr qsizetype kMaxRegistryRunsBytes = 1'048'576;
// The copy keeps records started within this age, and those whose start can't be read.
inline constexpr std::chrono::seconds kRegistryCopyAge{400 * 86'400};

// Reads a time text as every record writes it ("Z" or a numeric offset,
// fraction optional); nullopt for anything else.
std::optional<base::WallTime> tryParseDateTime(const QString& text);

// The records of every run of a session on this computer. `runs.json` in the
// candidate folder is the authoritative copy; a protected copy in the per-user
// store outlives deleting the data folder. Both map a session id to a list of
// run records (JSON objects with `run`, `startedAt`, `studentId`, and, once
// ended, `endedAt`, `interrupted` and `seal`; other keys are kept).
class RunRegistry {
public:
    RunRegistry(QString folder, std::shared_ptr<platform::UserStore> store,
                std::shared_ptr<platform::DataProtection> protection);

    const QString& folder() const { return m_folder; }
    QString runsFile() const;
    platform::UserStore& store() const { return *m_store; }
    platform::DataProtection& protection() const { return *m_protection; }

    // Records the last load took over from the protected copy because
    // runs.json lacked them.
    int restoredCount() const { return m_restoredCount; }
    void setRestoredCount(int count) { m_restoredCount = count; }

private:
    QString m_folder;
    std::shared_ptr<platform::UserStore> m_store;
    std::shared_ptr<platform::DataProtection> m_protection;
    int m_restoredCount = 0;
};

// The registry of `candidateFolder` over the current user's store and
// protection. Nothing is read yet.
RunRegistry openRunRegistry(const QString& candidateFolder);

// The stored copy's bytes, or none when the value is missing, not binary,
// empty, larger than kMaxRegistryRunsBytes or can't be read. Never fails.
std::optional<QByteArray> readRegistryRuns(const RunRegistry& registry);

// Stores the protected bytes as the binary value; whether that worked. Never fails.
bool writeRegistryRuns(const RunRegistry& registry, const QByteArray& bytes);

// The run records map of a JSON text, or none when there is no text, it is not
// JSON, not an object, or a value is not a list of objects.
std::optional<base::Json> parseRunsMap(const std::optional<QString>& text);

// Reads runs.json (a damaged one is set aside with quarantineFile) and merges
// the protected copy into it: records runs.json lacks are appended and counted
// in restoredCount, records in both gain only the keys they lack, and a session
// that gained records is sorted by start. Nothing is written back.
base::Json loadRunRegistry(RunRegistry& registry);

// The session's run records after a fresh load, or an empty list.
base::Json runsOf(RunRegistry& registry, const QString& sessionId);

// Appends {run, startedAt, studentId} to the session's list and saves.
void registerRun(RunRegistry& registry, const QString& sessionId, const QString& run, const QString& startedAt,
                 const QString& studentId);

// Sets `endedAt` (now, UTC), `interrupted` and, when given, `seal` on the
// session's records of `run`, then saves; an unknown run changes nothing but
// both copies are still written.
void recordRunEnd(RunRegistry& registry, const QString& sessionId, const QString& run, bool interrupted,
                  const std::optional<QString>& seal = std::nullopt);

// Writes runs.json (two-space JSON, atomically; its failure is thrown as
// base::FileSystemError) and then the protected copy of the records of the
// last 400 days, oldest records dropped while the copy exceeds
// kMaxRegistryRunsBytes. The copy's failures are ignored.
void saveRuns(RunRegistry& registry, const base::Json& runs);

// Orders run records by their `startedAt` texts (a missing one counts as "").
bool compareRunsByStart(const base::Json& a, const base::Json& b);
// Two records name the same run.
bool isSameRun(const base::Json& a, const base::Json& b);
// The run has `endedAt` and its `interrupted` is exactly false.
bool endedNormally(const base::Json& record);

}  // namespace core
