#pragma once

#include "base/json.h"
#include "base/task.h"
#include "controller/package_placement.h"
#include "controller/relay_hooks.h"
#include "core/run_registry.h"
#include "evidence/build_signer.h"
#include "session/identifiers.h"
#include "session/session_descriptor.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class DataProtection;
}

namespace controller {

inline constexpr std::chrono::seconds kReopenedReportLimit{30};
inline constexpr std::chrono::hours kPendingReportLife{24 * 7};

// One run folder that recovery completed and sealed.
struct ReopenedRun {
    QString packageFile;
    session::SessionDescriptor descriptor;
    QString runName;
    bool interrupted = true;
};

// What recovery talks to; empty hooks take the application's defaults.
struct RecoveryServices {
    std::function<base::Future<QString>()> workDirectory;  // default: core::appDataDirectory
    // The build's signer for the attestation; none leaves the folder unsigned.
    std::function<base::Future<std::optional<evidence::BuildSigner>>()> loadSigner;
    std::function<core::RunRegistry(const QString& candidateFolder)> openRegistry;  // default: core::openRunRegistry
    std::shared_ptr<platform::DataProtection> protection;  // default: the current user's
    PackagePlacementServices packages;                      // default seal: evidenceSealing()
    RelayFactory relay;                                     // default: evidenceRelayFactory()
};

// Completes, seals and reports every run folder of the work directory that
// has a meta.json and no live holder of its lock. A folder that cannot be
// recovered (no meta.json, its lock held, a log damaged inside) is left as it
// is with a diagnostic line; the next one follows.
base::Task<std::vector<ReopenedRun>> recoverInterruptedRuns(RecoveryServices services = {});

// Completes (when it did not end normally), seals and records one run folder,
// then reports it to the relay without waiting when it was interrupted. A
// note beside the folder (its path + ".sealed") makes a second try after a
// crash finish the first one's package instead of sealing another.
base::Task<ReopenedRun> recoverRun(QString folder, QString workDir, std::optional<evidence::BuildSigner> signer,
                                   RecoveryServices services);

// Whether the run counts as interrupted, after making its manifest and
// attestation whole: a run closed normally keeps its manifest; any other is
// completed and signed again with `signer`.
base::Task<bool> ensureManifestSigned(QString folder, QString sessionId, std::optional<evidence::BuildSigner> signer,
                                      std::shared_ptr<platform::DataProtection> protection);

// Checks the log (chain from genesis, evidence files, checkpoints, verified
// with `signer`'s key when given), appends the chained "recovered" record with
// what the check found and the watchdog's note (deleted once the record is on
// the disk), and writes the manifest as interrupted with the same finding.
// Only a torn last line is cut; the whole records stay as they lie. A log of
// an earlier recovery that died after its record gets no second one.
base::Task<void> recoverInterruptedRun(QString folder, bool manifestNotSigned,
                                       std::shared_ptr<platform::DataProtection> protection,
                                       std::optional<evidence::BuildSigner> signer = std::nullopt);

// attestation.json names the SHA-256 of manifest.json's bytes.
bool attestationMatchesManifest(const QString& folder);

// The records of events.jsonl but for a torn last line. A line that is JSON
// but no object, or a line before the last that is not JSON, fails with
// base::FormatError: such a folder is left as it is.
base::Task<std::vector<base::Json>> readEventLines(QString folder, std::shared_ptr<platform::DataProtection> protection);

// True when another process holds the run's lock.
bool isRunLocked(const QString& folder);

// Sends the reopened-run report to the session's relay (30 s at most). On a
// failure the report is kept in pending-reports.json when `storeOnFailure`.
// True when sent or when the session has no usable relay.
base::Task<bool> reportReopenedRun(session::CandidateIdentity candidate, session::SessionDescriptor descriptor,
                                   std::optional<QString> lastRecordAt, QString runName, QString workDir,
                                   RelayFactory relay, bool storeOnFailure = true,
                                   std::optional<QString> reopenedAt = std::nullopt);

// Sends the stored reopened-run reports again; those older than 7 days or
// that cannot be rebuilt are dropped unsent. One retry runs at a time: a call
// while one runs answers at once. Answers how many reports are still stored.
base::Task<std::int64_t> retryPendingReports(QString workDir, RelayFactory relay = {});

}  // namespace controller
