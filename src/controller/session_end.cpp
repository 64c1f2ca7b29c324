// The end of a session: from the last timer to the placed package and the
// relay's final state, one named step after another.
#include "controller/session_controller.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "controller/recovery_files.h"
#include "core/file_digest.h"
#include "core/guard_bridge.h"
#include "evidence/evidence_recorder.h"
#include "evidence/evidence_run.h"
#include "platform/file_lock.h"
#include "session/run_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace controller {
namespace {

using session::Severity;

// Awaits a start that runs beside the session; its failure is only reported,
// since the end goes on without what it started.
base::Task<void> awaitStart(base::Future<void> start, QString what)
{
    try {
        co_await start;
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("session end: %1: %2").arg(what, base::errorMessage(failure)));
    }
}

}  // namespace

// The relay's wait for the live items still queued, which runs beside the end.
struct SessionController::RelayWait {
    std::int64_t pendingAtStart = 0;
    base::MonotonicTime began;
    std::shared_ptr<std::optional<base::MonotonicTime>> ended = std::make_shared<std::optional<base::MonotonicTime>>();
    std::optional<base::Future<void>> waiting;
};

base::Task<std::optional<QString>> SessionController::summarizeSessionEnd()
{
    // No timer fires from here on.
    stopTimers();
    base::Future<void> stoppingMicrophone = stopMicrophone();
    co_await stoppingMicrophone;
    base::Future<void> draining = drainRecording();
    co_await draining;
    base::Future<void> stoppingModel = stopModel();
    co_await stoppingModel;

    RelayWait relayWait = beginRelayWait();
    base::Future<void> summarizing = writeSummary(relayWait.pendingAtStart);
    co_await summarizing;
    const QString folder = m_run->folder();
    base::Future<void> marking = markCleanExit(folder);
    co_await marking;
    base::Future<void> sealing = sealAndPlacePackage(folder, relayWait.waiting);
    co_await sealing;

    std::exception_ptr relayFailure;
    if (relayWait.waiting) {
        base::Future<void> waiting = *relayWait.waiting;
        try {
            co_await waiting;
        } catch (...) {
            relayFailure = std::current_exception();
        }
    }
    base::Future<void> releasing = releaseRunLock(folder, m_run->lock());
    co_await releasing;

    // A failed live delivery must not keep the run's end out of the records,
    // so it is passed on only after them.
    if (m_packageFile) {
        base::Future<void> recording = recordRunEnd(folder);
        co_await recording;
        base::Future<void> posting = postFinalProgress(relayWait);
        co_await posting;
    }
    if (relayFailure)
        std::rethrow_exception(relayFailure);
    co_return m_packageFile;
}

base::Task<void> SessionController::stopMicrophone()
{
    base::Future<void> started = awaitStart(m_micStart, QStringLiteral("microphone start"));
    co_await started;
    if (m_services.sound.stopAudioMonitor) {
        base::Future<void> stopping = m_services.sound.stopAudioMonitor(*this);
        co_await stopping;
    }
}

// What is still being recorded: the queued steps, the model's start and its
// questions (60 s at most), then what they queued in turn.
base::Task<void> SessionController::drainRecording()
{
    base::Future<void> draining = m_tasks.tail();
    co_await draining;
    base::Future<void> started = awaitStart(m_modelStart, QStringLiteral("model start"));
    co_await started;
    base::Future<void> questions = awaitStart(base::withTimeout(m_modelQuestions, kModelQuestionWait),
                                              QStringLiteral("model questions"));
    co_await questions;
    base::Future<void> drainingAgain = m_tasks.tail();
    co_await drainingAgain;
}

base::Task<void> SessionController::stopModel()
{
    m_stopping = true;
    if (m_services.model.stopModelService) {
        base::Future<void> stopping = m_services.model.stopModelService(*this);
        co_await stopping;
    }
    m_running = false;
}

SessionController::RelayWait SessionController::beginRelayWait()
{
    base::Loop& loop = base::currentLoop();
    RelayWait wait;
    wait.pendingAtStart = pendingLiveItems();
    wait.began = loop.now();
    if (m_relayQueue) {
        base::Future<void> waiting = m_tasks.waitForRelayQueue(m_relayQueue);
        waiting.then([ended = wait.ended, &loop] { *ended = loop.now(); });
        wait.waiting = waiting;
    }
    return wait;
}

// What the session gathered. A summary that cannot be written must not keep
// the rest of the end (sealing, the lock, the package) from happening: what
// was recorded still goes into the package.
base::Task<void> SessionController::writeSummary(std::int64_t relayPending)
{
    base::Json summary = base::Json::object();
    summary["flags"] = m_recorder ? base::Json(m_recorder->flaggedSeqs()) : base::Json::array();
    summary["aiEnabled"] = m_aiEnabled;
    summary["aiJudgments"] = m_counters.aiJudgments;
    summary["captures"] = m_counters.captures;
    summary["skipped"] = m_counters.skipped;
    summary["failed"] = m_counters.failed;
    summary["gaps"] = m_counters.gaps;
    if (relayPending > 0)
        summary["relayPendingAtEnd"] = relayPending;
    summary["micEnabled"] = m_micEnabled;
    summary["speechSegments"] = m_counters.speechSegments;
    summary["keyboardEvents"] = m_counters.keyboardEvents;
    try {
        base::Future<void> writingSummary = writeEvent(QStringLiteral("summary"), Severity::Info, summary);
        co_await writingSummary;
        base::Json end = base::Json::object();
        end["captures"] = m_counters.captures;
        end["skipped"] = m_counters.skipped;
        end["failed"] = m_counters.failed;
        end["flags"] = m_run->flagCount();
        base::Future<void> writingEnd = writeEvent(QStringLiteral("session_end"), Severity::Info, end);
        co_await writingEnd;
    } catch (const std::exception& failure) {
        m_lastError = base::errorMessage(failure);
        base::logDiagnostic(QStringLiteral("session end: %1").arg(m_lastError));
    }
}

// A normal end for the watchdog; the marker does not travel in the package.
base::Task<void> SessionController::markCleanExit(QString folder)
{
    if (!m_watchdogPid)
        co_return;
    base::Future<void> marking = core::markCleanExitAndStopWatchdog(folder);
    co_await marking;
    const QString marker = QDir(folder).filePath(QStringLiteral("clean-exit"));
    if (QFileInfo::exists(marker))
        QFile::remove(marker);
}

// Seals the log and places the package; a failure keeps the run folder.
base::Task<void> SessionController::sealAndPlacePackage(QString folder, std::optional<base::Future<void>> relayWait)
{
    try {
        base::Future<void> closing = m_run->log().closeSessionLog();
        co_await closing;
        // The note lets a start after a kill finish this end rather than
        // seal the folder a second time.
        detail::SealedNote note;
        note.interrupted = false;
        note.runName = m_run->name();
        note.session = session::writeSessionFile(m_descriptor);
        note.candidate = session::candidateIdentityToMap(m_candidate);
        PackagePlacementServices packages = m_services.evidence.packages;
        if (packages.seal)
            packages.seal = detail::notedSealing(packages.seal, std::move(note));
        base::Future<PackagePlacement> placing =
            placeEvidencePackage(folder, m_descriptor, m_candidate, relayWait, std::move(packages));
        const PackagePlacement placement = co_await placing;
        m_packageFile = placement.file;
        m_usedFallbackFolder = placement.usedFallbackFolder;
    } catch (const std::exception& failure) {
        m_lastError = base::errorMessage(failure);
        base::logDiagnostic(QStringLiteral("session end: %1").arg(m_lastError));
    }
}

// The run's end in the session's records, with the package's fingerprint.
base::Task<void> SessionController::recordRunEnd(QString folder)
{
    base::Future<QString> fingerprinting = core::packageFingerprint(*m_packageFile);
    m_packageFingerprint = co_await fingerprinting;
    core::recordRunEnd(*m_registry, m_descriptor.sessionId, m_run->name(), false, m_packageFingerprint);
    QFile::remove(detail::sealedNoteFile(folder));
}

// The final state for the relay, within what is left of 20 s after the wait
// for the live items (5 s at least).
base::Task<void> SessionController::postFinalProgress(RelayWait wait)
{
    if (!m_hadRelayQueue || !m_services.relay.makeClient)
        co_return;
    std::shared_ptr<LiveRelayClient> client =
        m_services.relay.makeClient(m_candidate, m_descriptor, m_run->name(), m_workDir);
    const base::MonotonicTime waitEnded = wait.ended->value_or(base::currentLoop().now());
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(waitEnded - wait.began);
    const std::chrono::milliseconds limit =
        std::clamp(kFinalProgressLimit - spent, kFinalProgressFloor, kFinalProgressLimit);
    std::exception_ptr postFailure;
    try {
        base::Future<void> posting = base::withTimeout(
            client->postRelayProgress(m_run->log().chain().seq - 1, m_run->log().chain().prev, m_packageFingerprint,
                                      true),
            limit);
        co_await posting;
    } catch (const base::TimeoutError&) {
        // The package is placed and recorded; a relay too slow to take its
        // final state misses only the live view's last word.
        base::logDiagnostic(QStringLiteral("session end: the relay did not take the final state in time"));
    } catch (...) {
        postFailure = std::current_exception();
    }
    client->closeRelayClient();
    if (postFailure)
        std::rethrow_exception(postFailure);
}

}  // namespace controller
