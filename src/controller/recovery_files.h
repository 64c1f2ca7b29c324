#pragma once

#include "base/json.h"
#include "base/task.h"
#include "controller/package_placement.h"
#include "controller/recovery.h"
#include "core/run_registry.h"
#include "evidence/event_log_scan.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DataProtection;
}

namespace controller::detail {

// The files through which the recovery of an interrupted run survives being
// killed itself: the run's log as it found it, and the note beside the
// folder that says it has been sealed.

// events.jsonl as recovery found it: its bytes without the protection
// wrapper, and what they hold.
struct LogOnDisk {
    QByteArray bytes;
    bool wrapped = false;
    evidence::EventLogScan scan;
};

// Empty when the run has no events.jsonl. Throws base::FormatError for a log
// that no crash could have left (see scanEventLog), base::FileSystemError and
// base::StateError (protection) otherwise.
LogOnDisk readLog(const QString& folder, platform::DataProtection& protection);

// Whether the log's last record is the "recovered" record of an earlier
// recovery that died before it sealed: chained where it stands, with its
// hash its own. Recovery then goes on from it rather than adding another.
bool endsWithOwnRecord(const std::vector<base::Json>& records, const QString& genesis);

// Puts `line` (a whole record line with its line feed, or nothing) after the
// whole records of the log. A plain log loses only its torn last line and
// grows by that line, synced; a kill at any moment leaves the old records
// whole, with or without the new line (a torn new line is cut by the next
// recovery). A protected log is written anew as plain lines, synced and
// renamed over the old one. Blocks.
void appendRecoveredLine(const QString& folder, const LogOnDisk& log, const std::string& line);

// The note of a run's sealing, by recovery or by the end of its session: the
// folder's path + ".sealed", written before the package is renamed into
// place, so a package that exists beside a note is this run's, whole. It
// holds what it takes to finish the run's end after a kill, also once the
// folder is gone: the session (and so its relay's write token), so it is
// stored protected for the current user (core::protectLocalSecret).
QString sealedNoteFile(const QString& folder);

struct SealedNote {
    QString package;
    bool interrupted = true;
    std::optional<QString> lastRecordAt;
    QString runName;
    base::Json session;    // the descriptor in session-file form
    base::Json candidate;  // {name, studentId}
};

// The note, when the package it names exists. Notes of earlier builds, plain
// and without the session, still read.
std::optional<SealedNote> readSealedNote(const QString& folder);
// Written atomically, 0600, protected. Throws base::FileSystemError.
void writeSealedNote(const QString& folder, const SealedNote& sealed);

// `seal` with the note written before each target is sealed, naming that
// target, and `afterSeal` (when given) run once the package is in place,
// before the placement goes on to delete the run folder.
SealEvidencePackage notedSealing(SealEvidencePackage seal, SealedNote note,
                                 std::function<base::Future<void>(QString package)> afterSeal = {});

// Removes what killed atomic writes (of a recovery, or of a session's end)
// left in the run folder and beside it, so that none of it is sealed.
void removeLeftoverTemporaries(const QString& folder);

// The text member `key` of a record, or "".
QString textOf(const base::Json& record, const char* key);

// The candidate of a run's meta.json or of a stored report ({name, studentId}).
session::CandidateIdentity candidateOf(const base::Json& map);

// The run registry of the candidate folder above the work directory.
core::RunRegistry registryOf(const QString& workDir, const RecoveryServices& services);
// Records the run's end with the fingerprint of its package.
base::Task<void> recordEnd(core::RunRegistry registry, QString sessionId, QString runName, bool interrupted,
                           QString package);
// Whether the run registry already names the run's end.
bool endRecorded(core::RunRegistry& registry, const QString& sessionId, const QString& runName);

// The reopened-run report of a run, as it is stored until the relay took it.
base::Json reopenedReport(const session::CandidateIdentity& candidate, const session::SessionDescriptor& descriptor,
                          const std::optional<QString>& lastRecordAt, const QString& runName, const QString& reopenedAt);
// Stores the reopened-run report before anything of the run is removed, so
// that a kill cannot lose it; answers the reopenedAt it is stored with.
base::Task<QString> storeReportFirst(QString workDir, base::Json report);
// Sends a stored report and, once the relay took it, drops it from the
// store; a send of the same report that is under way already answers false.
base::Task<bool> sendStoredReport(session::CandidateIdentity candidate, session::SessionDescriptor descriptor,
                                  std::optional<QString> lastRecordAt, QString runName, QString workDir,
                                  RelayFactory relay, QString reopenedAt, QString key);

}  // namespace controller::detail
