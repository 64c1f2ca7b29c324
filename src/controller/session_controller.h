#pragma once

#include "base/errors.h"
#include "base/future.h"
#include "base/json.h"
#include "base/loop.h"
#include "base/task.h"
#include "controller/capture_pipeline.h"
#include "controller/key_presses.h"
#include "controller/monitor_tick.h"
#include "controller/package_placement.h"
#include "controller/relay_hooks.h"
#include "core/machine_tier.h"
#include "core/run_registry.h"
#include "evidence/build_check.h"
#include "evidence/build_signer.h"
#include "session/monitor_event_record.h"
#include "monitor/capture_budget.h"
#include "monitor/desktop_probe.h"
#include "monitor/detection_catalogue.h"
#include "monitor/follow_up_shot.h"
#include "monitor/model_service.h"
#include "monitor/snapshot_analysis.h"
#include "session/identifiers.h"
#include "session/session_descriptor.h"
#include "session/session_tasks.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace evidence {
class EvidenceRecorder;
class EvidenceRun;
}  // namespace evidence

namespace core {
class GuardCalls;
}  // namespace core

namespace platform {
class DesktopApi;
class MachineSettings;
}  // namespace platform

namespace controller {

inline constexpr std::chrono::seconds kMonitorTickPeriod{1};
inline constexpr std::chrono::seconds kHeartbeatPeriod{60};
inline constexpr std::chrono::seconds kInstallationCheckDelay{30};
inline constexpr std::chrono::seconds kModelQuestionWait{60};
inline constexpr std::chrono::milliseconds kFinalProgressLimit{20'000};
inline constexpr std::chrono::milliseconds kFinalProgressFloor{5'000};

// The start of a session refused until the examiner grants a continuation:
// `reason` is "retake", "approval" or "time_up".
class ContinuationRequired : public base::Error {
public:
    explicit ContinuationRequired(QString reason);
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

class SessionController;

// What a session talks to, by subsystem. Empty hooks take the application's
// defaults where there is one and are skipped otherwise.

// This computer and the host around the program.
struct HostServices {
    platform::DesktopApi* desktop = nullptr;  // required
    core::GuardCalls* guard = nullptr;    // the host's guard calls; none: no watchdog, no signer
    std::shared_ptr<platform::MachineSettings> machine;       // default: this computer's
    std::optional<core::MachineTier> machineTier;             // default: cachedMachineTier()
    std::function<bool(const QString& address)> openUrl;      // default: platform::openUrlExternally
};

// Where the run goes and how it is recorded, signed and sealed.
struct EvidenceServices {
    std::function<base::Future<QString>()> workDirectory;  // default: core::appDataDirectory
    std::function<core::RunRegistry(const QString& candidateFolder)> openRegistry;  // default: core::openRunRegistry
    std::function<base::Future<std::optional<evidence::BuildSigner>>()> loadSigner;  // default: from the guard
    std::function<base::Future<base::Json>()> buildAttestation;  // default: evidence::buildFingerprint
    session::RandomSource random = session::systemRandomBytes;
    PackagePlacementServices packages;  // default seal: evidenceSealing()
    // Hashes the files that ship with the program, in a background worker;
    // none when there are none.
    std::function<base::Future<std::optional<evidence::BuildCheckResult>>(QString programFolder)> installationCheck;
};

// The monitoring steps of a running session and what they read.
struct MonitorServices {
    // default: monitorTick
    std::function<base::Future<void>(SessionController&, base::WallTime now, std::chrono::microseconds gap,
                                     bool checkWatchdog)>
        tickStep;
    std::function<base::Future<void>(SessionController&)> heartbeatStep;  // default: writeHeartbeat
    std::function<base::Future<void>(SessionController&, std::vector<session::MonitorEventRecord>,
                                     const monitor::SystemSnapshot&)>
        logEventsWithCapture;  // default: controller::logEventsWithCapture
    BrowserUrlLookup browserUrl;      // default: hostBrowserUrlLookup()
    KeyboardInput keyboard;           // default: hostKeyboardInput()
    SignatureLookup signatureLookup;  // default: hostSignatureLookup()
    platform::ScreenGrabber* screen = nullptr;  // default: platform::sharedScreenGrabber()
    // Looks at the application's own process and writes what interferes with it.
    std::function<base::Future<void>(SessionController&)> processSelfCheck;
};

// The local model the session asks about doubtful screens.
struct ModelServices {
    std::function<base::Future<void>(SessionController&)> attachModelService;
    std::function<base::Future<void>(SessionController&)> stopModelService;  // default: controller::stopModelService
};

// The microphone and the speakers.
struct SoundServices {
    std::function<base::Future<void>(SessionController&)> attachMicrophoneMonitor;
    std::function<base::Future<void>(SessionController&)> stopAudioMonitor;
};

struct SessionServices {
    HostServices host;
    EvidenceServices evidence;
    MonitorServices monitors;
    ModelServices model;
    SoundServices sound;
    RelayFactory relay;  // default: evidenceRelayFactory()
};

// One monitored session: starts it, drives its timers and live feed, and ends
// it in order. Every monitoring step runs through its serial task queue. Loop
// thread only; must outlive every operation it started.
class SessionController {
public:
    SessionController(session::SessionDescriptor descriptor, session::CandidateIdentity candidate,
                      monitor::DetectionCatalogue catalogue, SessionServices services);
    ~SessionController();
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // Turns the descriptor and the candidate into a running, monitored run.
    // Fails with ContinuationRequired, or with the error of the step that failed.
    base::Task<void> beginSession();
    // Ends the session once; every caller shares the one end. Answers the
    // package file, or none when no package could be made.
    base::Future<std::optional<QString>> finishSession();
    // The time limit ran out: ends the session and opens the package screen.
    base::Task<void> onDeadline();

    void onMonitorTimer();
    void onHeartbeatTimer();
    // Queues a "fingerprint" item: the last seq and the chain head.
    void sendFingerprint();
    base::Future<void> deliverLiveItem(const QString& kind, const base::Json& data);
    std::int64_t pendingLiveItems() const;
    // Writes a batch of observations, with their evidence when the session
    // captures it.
    base::Task<void> logEvents(std::vector<session::MonitorEventRecord> events, monitor::SystemSnapshot snapshot);
    // True when the browser was asked to open the exam page.
    bool openExamPage();

    // Writes one event into the session log; answers its seq.
    base::Task<std::int64_t> appendSessionLogRecord(session::MonitorEventRecord record,
                                                    std::vector<session::EvidenceFileEntry> files = {});
    void runSerially(session::SessionTasks::TaskFactory step) { m_tasks.runSerially(std::move(step)); }
    // Completes once every step queued so far has run.
    base::Future<void> queuedStepsDone() { return m_tasks.tail(); }

    // Told to rebuild after the start, ticks, status changes and the end.
    void setScreenNotifier(std::function<void()> notify) { m_notifyScreens = std::move(notify); }
    // Opens the package screen when the time limit ends the session.
    void setPackageScreenOpener(std::function<void()> open) { m_openPackageScreen = std::move(open); }

    const SessionServices& services() const { return m_services; }
    core::GuardCalls* guard() const { return m_services.host.guard; }
    const BrowserUrlLookup& browserUrlLookup() const { return m_services.monitors.browserUrl; }
    platform::ScreenGrabber& screenGrabber() const
    {
        return m_services.monitors.screen ? *m_services.monitors.screen : platform::sharedScreenGrabber();
    }
    // Expires when the controller is destroyed.
    std::weak_ptr<bool> aliveToken() const { return m_alive; }
    void refreshScreens() { notifyScreens(); }
    const session::SessionDescriptor& descriptor() const { return m_descriptor; }
    const session::CandidateIdentity& candidate() const { return m_candidate; }
    const monitor::DetectionCatalogue& catalogue() const { return m_catalogue; }
    evidence::EvidenceRun* run() const { return m_run.get(); }
    const QString& workDir() const { return m_workDir; }
    std::shared_ptr<LiveItemQueue> relayQueue() const { return m_relayQueue; }
    std::shared_ptr<LiveRelayClient> relayClient() const { return m_relayClient; }

    // The desktop as it is now, and the observations it gives rise to.
    monitor::SystemSnapshot takeSnapshot();
    std::vector<session::MonitorEventRecord> analyzeSnapshot(const monitor::SystemSnapshot& snapshot);

    // The last browser-address lookup.
    const std::optional<BrowserCache>& browserCache() const { return m_browserCache; }
    void rememberBrowserAddress(BrowserCache lookup) { m_browserCache = std::move(lookup); }

    // Key-down times in milliseconds since the Unix epoch, ten minutes of them.
    const std::deque<std::int64_t>& keyPressTicks() const { return m_keyPressTicks; }
    void addKeyPresses(const std::vector<std::int64_t>& ticks);
    // Forgets the key presses older than ten minutes before `nowMs`.
    void dropOldKeyPresses(std::int64_t nowMs);
    // Added to a host tick to give epoch milliseconds; learnt once per session.
    std::optional<std::int64_t> tickOffset() const { return m_tickOffset; }
    void setTickOffset(std::int64_t offset) { m_tickOffset = offset; }

    // Records whether the process self-check sees the interference `code`;
    // true when it is newly seen, so that it is written once while it lasts.
    bool noteSelfCheckFinding(const QString& code, bool present);

    // The capture step's memory of what it has written in this session.
    const CaptureState& captureState() const { return m_captureState; }
    void markProcessList(CaptureState::ListMark mark) { m_captureState.lastProcessSnapshot = std::move(mark); }
    void keepReferenceSnapshot(CaptureState::Reference reference);
    // The snapshot file `file` names the process list in `reference`; the
    // oldest of these notes go beyond 200.
    void noteProcessListFrom(QString file, QString reference);
    void rememberSignature(const QString& path, std::optional<SignatureResult> result);

    // The evidence budget, and the screenshot slot an observation takes from it.
    const monitor::CaptureBudget& budget() const { return m_budget; }
    bool takeScreenshotSlot() { return m_budget.takeScreenshotSlot(); }
    // Takes the screenshot 3 s after the event `seq` when the tier asks for one.
    void scheduleFollowUpShot(const monitor::CaptureTier& tier, std::int64_t seq, const QString& kind,
                              monitor::FollowUpCapture capture);
    std::size_t pendingTimerCount() const { return m_pendingTimers.size(); }

    bool isRunning() const { return m_running; }
    bool isEnding() const { return m_ending; }
    bool isStopping() const { return m_stopping; }
    std::optional<base::WallTime> startedAt() const { return m_startedAt; }
    std::optional<base::WallTime> deadline() const { return m_deadline; }
    std::optional<base::WallTime> firstStartedAt() const { return m_firstStartedAt; }
    std::optional<std::int64_t> watchdogPid() const { return m_watchdogPid; }
    void setWatchdogPid(std::optional<std::int64_t> pid) { m_watchdogPid = pid; }
    std::int64_t ticks() const { return m_ticks; }
    // Takes `counted` ticks off the count since the last heartbeat.
    void resetTicks(std::int64_t counted) { m_ticks = std::max<std::int64_t>(0, m_ticks - counted); }
    std::optional<QString> packageFile() const { return m_packageFile; }
    bool usedFallbackFolder() const { return m_usedFallbackFolder; }
    const QString& packageFingerprint() const { return m_packageFingerprint; }
    const QString& lastError() const { return m_lastError; }
    void setLastError(QString text) { m_lastError = std::move(text); }
    QString captureTierName() const { return m_captureTierName; }
    void setCaptureTierName(QString name) { m_captureTierName = std::move(name); }

    // Counters the capture, tick and audio steps keep.
    struct Counters {
        std::int64_t gaps = 0;
        std::int64_t aiInFlight = 0;  // screen questions queued or running, 0 to 2
        std::int64_t speechSegments = 0;
        std::int64_t keyboardEvents = 0;
        std::int64_t aiJudgments = 0;
        std::int64_t captures = 0;
        std::int64_t skipped = 0;
        std::int64_t failed = 0;
        std::int64_t eventsWritten = 0;
    };
    const Counters& counters() const { return m_counters; }
    void countGap() { ++m_counters.gaps; }
    void countCapture() { ++m_counters.captures; }
    void countSkipped() { ++m_counters.skipped; }
    void countFailed() { ++m_counters.failed; }
    void countSpeechSegment() { ++m_counters.speechSegments; }
    void countKeyboardEvent() { ++m_counters.keyboardEvents; }
    void countJudgment() { ++m_counters.aiJudgments; }

    // The local model the session asks about doubtful screens, once its start gave one.
    const std::optional<monitor::ModelClient>& model() const { return m_model; }
    // True while the model's server runs.
    bool aiEnabled() const { return m_aiEnabled; }
    void attachModel(std::optional<monitor::ModelClient> client);
    // The model's server ended during the session: no more questions.
    void markModelEnded() { m_aiEnabled = false; }
    bool micEnabled() const { return m_micEnabled; }
    void setMicEnabled(bool enabled) { m_micEnabled = enabled; }
    // The chain of model questions, one after another; the end waits for it at most 60 s.
    const base::Future<void>& modelQuestions() const { return m_modelQuestions; }
    // `question` waits for the chain so far and becomes its new last link.
    void chainModelQuestion(base::Future<void> question) { m_modelQuestions = std::move(question); }
    void screenQuestionQueued() { ++m_counters.aiInFlight; }
    void screenQuestionDone() { --m_counters.aiInFlight; }

private:
    struct StartFacts;
    struct RelayWait;

    // The start's steps, in order (session_start.cpp).
    base::Task<void> startRun();
    void checkMayStart(StartFacts& start);
    base::Task<void> openSignedRun();
    void registerRun(StartFacts& start);
    base::Task<base::Json> startWatchdogAndAttest();
    void markRunning(StartFacts& start);
    void connectRelay();
    void takeFirstSnapshot(StartFacts& start);
    base::Task<void> writeStartEvent(StartFacts start);
    void announceRestartToRelay(const StartFacts& start);
    base::Task<void> writeRelayState();
    base::Task<void> flagVirtualMachine(QStringList firmware);
    base::Task<void> attachModelAndMicrophone();
    base::Task<void> checkOwnIntegrity();
    void startTimers();
    base::Task<void> openExamPageAndRecord();

    // The end's steps, in order (session_end.cpp).
    base::Task<std::optional<QString>> runEnd();
    base::Task<std::optional<QString>> summarizeSessionEnd();
    base::Task<void> stopMicrophone();
    base::Task<void> drainRecording();
    base::Task<void> stopModel();
    RelayWait beginRelayWait();
    base::Task<void> writeSummary(std::int64_t relayPending);
    base::Task<void> markCleanExit(QString folder);
    base::Task<void> sealAndPlacePackage(QString folder, std::optional<base::Future<void>> relayWait);
    base::Task<void> recordRunEnd(QString folder);
    base::Task<void> postFinalProgress(RelayWait wait);

    base::Task<void> writeEvent(QString kind, session::Severity severity, base::Json data,
                                std::vector<session::EvidenceFileEntry> files = {});
    base::Task<void> runInstallationCheck();
    base::Task<void> writeRecord(session::MonitorEventRecord record);
    void startPeriodic(std::optional<base::TimerId>& slot, std::chrono::milliseconds period, void (SessionController::*fire)());
    void stopTimers();
    void notifyScreens();

    session::SessionDescriptor m_descriptor;
    session::CandidateIdentity m_candidate;
    monitor::DetectionCatalogue m_catalogue;
    SessionServices m_services;
    monitor::DesktopProbe m_probe;
    monitor::SnapshotAnalyzer m_analyzer;
    monitor::CaptureBudget m_budget;
    monitor::PendingTimers m_pendingTimers;
    QString m_captureTierName = QStringLiteral("full");
    Counters m_counters;

    QString m_workDir;
    std::optional<core::RunRegistry> m_registry;
    std::shared_ptr<evidence::EvidenceRun> m_run;
    std::unique_ptr<evidence::EvidenceRecorder> m_recorder;
    std::shared_ptr<LiveRelayClient> m_relayClient;
    std::shared_ptr<LiveItemQueue> m_relayQueue;
    bool m_hadRelayQueue = false;

    std::optional<base::WallTime> m_startedAt;
    base::MonotonicTime m_lastTickAt;
    std::optional<base::WallTime> m_deadline;
    std::optional<base::WallTime> m_firstStartedAt;
    std::optional<std::int64_t> m_watchdogPid;
    std::int64_t m_ticks = 0;
    std::deque<std::int64_t> m_keyPressTicks;
    std::optional<std::int64_t> m_tickOffset;
    QSet<QString> m_selfCheckFindings;
    std::optional<BrowserCache> m_browserCache;
    CaptureState m_captureState;
    bool m_aiEnabled = false;
    bool m_micEnabled = false;
    std::optional<monitor::ModelClient> m_model;
    base::Future<void> m_modelQuestions = base::Future<void>::ready();
    base::Future<void> m_modelStart = base::Future<void>::ready();
    base::Future<void> m_micStart = base::Future<void>::ready();

    bool m_running = false;
    bool m_ending = false;
    bool m_stopping = false;
    std::optional<base::Future<std::optional<QString>>> m_endOperation;
    std::optional<QString> m_packageFile;
    bool m_usedFallbackFolder = false;
    QString m_packageFingerprint;
    QString m_lastError;

    std::optional<base::TimerId> m_tickTimer;
    std::optional<base::TimerId> m_heartbeatTimer;
    std::optional<base::TimerId> m_deadlineTimer;
    std::function<void()> m_notifyScreens;
    std::function<void()> m_openPackageScreen;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Last: destroyed first, so no queued step runs on a half-destroyed controller.
    session::SessionTasks m_tasks;
};

}  // namespace controller
