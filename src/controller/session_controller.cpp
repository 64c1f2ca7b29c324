#include "controller/session_controller.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/time_text.h"
#include "controller/environment_checks.h"
#include "controller/model_attachment.h"
#include "controller/recovery_files.h"
#include "controller/relay_adapters.h"
#include "core/data_folders.h"
#include "core/file_digest.h"
#include "core/guard_bridge.h"
#include "core/json_state_file.h"
#include "evidence/build_fingerprint.h"
#include "evidence/evidence_recorder.h"
#include "evidence/evidence_run.h"
#include "evidence/watchdog_start.h"
#include "monitor/catalogue_matching.h"
#include "monitor/snapshot_json.h"
#include "platform/file_lock.h"
#include "platform/machine_settings.h"
#include "platform/url_opener.h"
#include "session/request_codes.h"
#include "session/resume_store.h"
#include "session/run_history.h"
#include "session/short_code.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace controller {
namespace {

using session::Severity;

base::WallTime toWallTime(session::Instant instant)
{
    return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(instant.time_since_epoch()));
}

session::Instant toInstant(base::WallTime time)
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::sys_time<base::WallTime::duration>(time.time_since_epoch()));
}

QString blockingReason(const session::SessionTimeStatus& status)
{
    if (status.finishedBefore)
        return QStringLiteral("retake");
    if (!status.allowed)
        return QStringLiteral("time_up");
    if (*status.allowed < status.interruptions)
        return QStringLiteral("approval");
    return QStringLiteral("time_up");
}

}  // namespace

ContinuationRequired::ContinuationRequired(QString reason)
    : base::Error(QStringLiteral("需要继续码：%1").arg(reason))
    , m_reason(std::move(reason))
{
}

SessionController::SessionController(session::SessionDescriptor descriptor, session::CandidateIdentity candidate,
                                     monitor::DetectionCatalogue catalogue, SessionServices services)
    : m_descriptor(std::move(descriptor))
    , m_candidate(std::move(candidate))
    , m_catalogue(std::move(catalogue))
    , m_services(std::move(services))
    , m_probe(*m_services.desktop)
    , m_analyzer(m_descriptor, m_catalogue, m_probe.ownProcessId())
    , m_budget(m_descriptor)
    , m_lastTickAt(base::currentLoop().now())
    , m_tasks([this](const QString& kind, const base::Json& data) -> base::Future<void> {
        if (!m_recorder)
            return base::Future<void>::failed(
                std::make_exception_ptr(base::StateError(QStringLiteral("证据记录尚未开始"))));
        base::Future<void> written = writeEvent(kind, Severity::Info, data);
        return written;
    })
{
    if (!m_services.machine)
        m_services.machine = platform::createMachineSettings();
    if (!m_services.relay.isAvailable())
        m_services.relay = evidenceRelayFactory();
    if (!m_services.packages.seal)
        m_services.packages.seal = evidenceSealing();
    if (!m_services.tickStep)
        m_services.tickStep = [](SessionController& controller, base::WallTime now, std::chrono::microseconds gap,
                                 bool checkWatchdog) -> base::Future<void> {
            return monitorTick(controller, now, gap, checkWatchdog);
        };
    if (!m_services.heartbeatStep)
        m_services.heartbeatStep = [](SessionController& controller) -> base::Future<void> {
            return writeHeartbeat(controller);
        };
    if (!m_services.browserUrl)
        m_services.browserUrl = hostBrowserUrlLookup();
    if (!m_services.keyboard.isAvailable())
        m_services.keyboard = hostKeyboardInput();
    if (!m_services.stopModelService)
        m_services.stopModelService = [](SessionController& controller) -> base::Future<void> {
            return controller::stopModelService(controller);
        };
    if (!m_services.signatureLookup)
        m_services.signatureLookup = hostSignatureLookup();
    if (!m_services.logEventsWithCapture)
        m_services.logEventsWithCapture = [](SessionController& controller,
                                             std::vector<session::MonitorEventRecord> events,
                                             const monitor::SystemSnapshot& snapshot) -> base::Future<void> {
            return controller::logEventsWithCapture(controller, std::move(events), snapshot);
        };
}

SessionController::~SessionController()
{
    *m_alive = false;
    stopTimers();
}

base::Task<std::int64_t> SessionController::appendSessionLogRecord(session::MonitorEventRecord record,
                                                                   std::vector<session::EvidenceFileEntry> files)
{
    if (!m_recorder)
        throw base::StateError(QStringLiteral("证据记录尚未开始"));
    base::Future<std::int64_t> appending = m_recorder->appendSessionLogRecord(std::move(record), std::move(files));
    const std::int64_t seq = co_await appending;
    ++m_counters.eventsWritten;
    co_return seq;
}

base::Task<void> SessionController::writeEvent(QString kind, session::Severity severity, base::Json data,
                                               std::vector<session::EvidenceFileEntry> files)
{
    base::Future<std::int64_t> appending =
        appendSessionLogRecord(session::newMonitorEvent(std::move(kind), severity, std::move(data)), std::move(files));
    co_await appending;
}

base::Task<void> SessionController::logEvents(std::vector<session::MonitorEventRecord> events,
                                              monitor::SystemSnapshot snapshot)
{
    if (m_services.logEventsWithCapture) {
        base::Future<void> logging = m_services.logEventsWithCapture(*this, std::move(events), snapshot);
        co_await logging;
        co_return;
    }
    for (session::MonitorEventRecord& event : events) {
        base::Future<std::int64_t> appending = appendSessionLogRecord(std::move(event));
        co_await appending;
    }
}

base::Task<void> SessionController::beginSession()
{
    std::exception_ptr failure;
    try {
        base::Future<void> starting = startRun();
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Nothing of a failed start keeps running; its run folder stays for recovery.
    stopTimers();
    m_running = false;
    m_tasks.setStarted(false);
    m_tasks.stopRelayComponents();
    std::rethrow_exception(failure);
}

base::Task<void> SessionController::startRun()
{
    // Where the run goes, and the records of earlier runs beside it.
    base::Future<QString> locating =
        m_services.workDirectory ? m_services.workDirectory() : core::appDataDirectory();
    m_workDir = co_await locating;
    const QString candidateFolder = QFileInfo(m_workDir).path();
    m_registry = m_services.openRegistry ? m_services.openRegistry(candidateFolder)
                                         : core::openRunRegistry(candidateFolder);
    const core::JsonStateFile resumeFile = session::resumeFileIn(candidateFolder);

    // Whether the session may start.
    const session::Instant now = toInstant(base::currentLoop().wallNow());
    const session::SessionTimeStatus status =
        session::computeTimeStatus(m_descriptor, *m_registry, resumeFile, m_candidate.studentId, now);
    if (const std::optional<QString> reason = session::continuationReason(status, now))
        throw ContinuationRequired(*reason);
    const bool usesGrant = session::grantApplies(status);
    if (usesGrant) {
        const session::ContinuationGrant& grant = *status.grant;
        const std::optional<int> minutes = session::verifyContinuationCode(
            grant.code, grant.request, QByteArray::fromBase64(m_descriptor.examinerPublicKey.toLatin1()), grant.seed);
        if (!minutes || *minutes != grant.extraMinutes)
            throw ContinuationRequired(blockingReason(status));
    }

    // The run folder, signed by the build's key when the host gives one.
    base::Future<std::shared_ptr<evidence::EvidenceRun>> opening =
        evidence::openEvidenceRun(m_candidate, m_descriptor, m_workDir, m_services.random);
    m_run = co_await opening;
    std::optional<evidence::BuildSigner> signer;
    if (m_services.loadSigner) {
        base::Future<std::optional<evidence::BuildSigner>> loading = m_services.loadSigner();
        signer = co_await loading;
    } else if (m_services.guard) {
        base::Future<std::optional<evidence::BuildSigner>> loading = evidence::loadBuildSigner(*m_services.guard);
        signer = co_await loading;
    }
    m_run->log().setSigner(signer);
    m_recorder = std::make_unique<evidence::EvidenceRecorder>(m_run->log());

    // The run's records.
    const base::Json previousRuns = core::runsOf(*m_registry, m_descriptor.sessionId);
    const int restored = m_registry->restoredCount();
    core::registerRun(*m_registry, m_descriptor.sessionId, m_run->name(), m_run->startedAt(), m_candidate.studentId);
    if (usesGrant)
        session::markGrantsUsed(resumeFile, m_descriptor.sessionId, m_candidate.studentId,
                                status.grant->request.requestId, m_run->name());

    // The watchdog and the build's attestation.
    std::optional<std::int64_t> watchdog;
    if (m_services.guard) {
        base::Future<std::optional<std::int64_t>> starting =
            evidence::startWatchdogForSession(*m_services.guard, m_run->folder());
        watchdog = co_await starting;
    }
    m_watchdogPid = watchdog;
    base::Future<base::Json> attesting =
        m_services.buildAttestation ? m_services.buildAttestation() : evidence::buildFingerprint();
    const base::Json build = co_await attesting;

    // From here on the session counts as running.
    const base::WallTime startedAt = *base::parseUtcTimeText(m_run->startedAt());
    m_startedAt = startedAt;
    m_lastTickAt = base::currentLoop().now();
    m_budget.setStartedAt(m_lastTickAt);
    if (status.deadline)
        m_deadline = toWallTime(*status.deadline);
    m_firstStartedAt = status.firstStartedAt ? toWallTime(*status.firstStartedAt) : startedAt;
    m_running = true;
    m_tasks.setStarted(true);

    // The relay, when the session has one the rules allow.
    const bool relaySet = m_descriptor.relayUrl && m_descriptor.relayWriteToken;
    if (relayConfigured(m_descriptor) && m_services.relay.isAvailable()) {
        m_relayClient = m_services.relay.makeClient(m_candidate, m_descriptor, m_run->name(), m_workDir);
        std::weak_ptr<bool> alive = m_alive;
        m_relayQueue = m_services.relay.makeQueue(
            m_run->folder() + QStringLiteral(".relay-pending"),
            [this, alive](const QString& kind, const base::Json& data) -> base::Future<void> {
                if (alive.expired())
                    return base::Future<void>::ready();
                return deliverLiveItem(kind, data);
            },
            [this, alive](const QString& kind, const std::exception_ptr& failure) {
                if (!alive.expired())
                    m_tasks.reportRelayError(kind, failure);
            });
        m_hadRelayQueue = m_relayQueue != nullptr;
        m_tasks.setRelayClient(m_relayClient);
        m_tasks.setRelayQueue(m_relayQueue);
        if (m_relayQueue) {
            std::shared_ptr<LiveItemQueue> queue = m_relayQueue;
            m_recorder->setItemSink([queue](const QString& kind, base::Json data) { queue->add(kind, std::move(data)); });
        }
    } else if (relayConfigured(m_descriptor)) {
        base::logDiagnostic(QStringLiteral("session: no relay client is available; the session runs without relay"));
    }

    // The first snapshot, the process list kept longer on a slow machine.
    const QStringList firmware = readFirmwareStrings(*m_services.machine);
    const core::MachineTier tier = m_services.machineTier.value_or(cachedMachineTier());
    m_probe.setProcessCacheLifetime(isLowTier(tier) ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(0));
    const monitor::SystemSnapshot snapshot = monitor::takeSnapshot(m_probe);

    // The start event with the snapshot.
    base::Future<session::EvidenceFileEntry> writingStart = evidence::writeEvidenceFile(
        *m_run, QStringLiteral("snapshots"), QStringLiteral("start.json"),
        base::compactJsonBytes(monitor::snapshotToJson(snapshot)));
    const session::EvidenceFileEntry startFile = co_await writingStart;
    base::Json start = base::Json::object();
    start["rulesVersion"] = m_catalogue.version;
    start["monitors"] = snapshot.monitors;
    start["firmware"] = base::toJson(firmware);
    start["previousRuns"] = previousRuns;
    if (restored > 0)
        start["ledgerRestored"] = restored;
    start["resume"] = session::timeStatusToMap(status);
    start["watchdog"] = watchdog.has_value();
    start["build"] = build;
    start["device"] = core::machineTierToMap(tier);
    start["clock"] = clockSettings(*m_services.machine, base::currentLoop().wallNow());
    if (dataDirOverridden())
        start["dataDirOverridden"] = true;
    base::Future<void> writingStartEvent = writeEvent(QStringLiteral("session_start"), Severity::Info, start, {startFile});
    co_await writingStartEvent;

    // Tell the examiner that this is not the first run.
    if (!previousRuns.empty() && m_relayQueue) {
        base::Json event = base::Json::object();
        event["kind"] = "session_start";
        event["severity"] = "flag";
        event["t"] = base::toJson(base::utcTimeText(startedAt));
        event["live"] = "restarted";
        event["previousRuns"] = previousRuns.size();
        base::Json item = base::Json::object();
        item["event"] = event;
        item["files"] = base::Json::array();
        m_relayQueue->add(QStringLiteral("item"), item);
    }

    // The relay's state.
    if (relaySet) {
        base::Json data = base::Json::object();
        if (!m_relayClient) {
            data["what"] = "url_not_allowed";
            data["url"] = base::toJson(*m_descriptor.relayUrl);
            base::Future<void> writing = writeEvent(QStringLiteral("relay_error"), Severity::Info, data);
            co_await writing;
        } else {
            data["host"] = base::toJson(relayHost(m_descriptor.relayUrl));
            base::Future<void> writing = writeEvent(QStringLiteral("relay_status"), Severity::Info, data);
            co_await writing;
        }
    }

    // A virtual machine shows in its firmware.
    if (const std::optional<QString> machine = monitor::firmwareMatch(m_catalogue, firmware)) {
        base::Json data = base::Json::object();
        data["firmware"] = base::toJson(*machine);
        base::Future<void> writing = writeEvent(QStringLiteral("virtual_machine"), Severity::Flag, data);
        co_await writing;
    }

    // The model and the microphone start on their own.
    if (m_services.attachModelService)
        m_modelStart = m_services.attachModelService(*this);
    if (!m_descriptor.speechDetection && !m_descriptor.keyboardSoundDetection) {
        base::Json data = base::Json::object();
        data["enabled"] = false;
        data["reason"] = "off_in_session";
        base::Future<void> writing = writeEvent(QStringLiteral("mic_status"), Severity::Info, data);
        co_await writing;
    } else if (m_services.attachMicrophoneMonitor) {
        m_micStart = m_services.attachMicrophoneMonitor(*this);
    }

    // The start events of the first snapshot.
    base::Future<void> logging = logEvents(m_analyzer.analyzeSnapshot(snapshot), snapshot);
    co_await logging;

    // The checks of the application's own integrity.
    if (m_services.processSelfCheck) {
        base::Future<void> checking = m_services.processSelfCheck(*this);
        co_await checking;
    }
    if (m_services.installationCheck) {
        std::weak_ptr<bool> alive = m_alive;
        m_pendingTimers.start(kInstallationCheckDelay, [this, alive] {
            if (!alive.expired() && m_running)
                base::unawaited(runInstallationCheck(), QStringLiteral("installation check"));
        });
    }

    // The timers.
    startPeriodic(m_tickTimer, kMonitorTickPeriod, &SessionController::onMonitorTimer);
    startPeriodic(m_heartbeatTimer, kHeartbeatPeriod, &SessionController::onHeartbeatTimer);
    if (m_deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - base::currentLoop().wallNow());
        std::weak_ptr<bool> alive = m_alive;
        m_deadlineTimer = base::currentLoop().startTimer(std::max(left, std::chrono::milliseconds(0)), [this, alive] {
            if (alive.expired())
                return;
            m_deadlineTimer.reset();
            base::unawaited(onDeadline(), QStringLiteral("session deadline"));
        });
    }

    // The exam page.
    const std::optional<QString> accessCode = session::unmaskAccessCode(m_descriptor);
    if (m_descriptor.examUrl || accessCode) {
        const bool opened = m_descriptor.examUrl ? openExamPage() : false;
        base::Json data = base::Json::object();
        if (m_descriptor.examUrl)
            data["url"] = base::toJson(*m_descriptor.examUrl);
        data["opened"] = opened;
        data["accessCodeShown"] = accessCode.has_value();
        base::Future<void> writing = writeEvent(QStringLiteral("exam_started"), Severity::Info, data);
        co_await writing;
    }
    notifyScreens();
}

bool SessionController::openExamPage()
{
    if (!m_descriptor.examUrl)
        return false;
    const QUrl url(*m_descriptor.examUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    try {
        return m_services.openUrl ? m_services.openUrl(*m_descriptor.examUrl)
                                  : platform::openUrlExternally(*m_descriptor.examUrl);
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("exam page: %1").arg(base::errorMessage(failure)));
        return false;
    }
}

base::Task<void> SessionController::runInstallationCheck()
{
    const base::MonotonicTime began = base::currentLoop().now();
    base::Future<std::optional<evidence::BuildCheckResult>> checking =
        m_services.installationCheck(core::programFolder());
    std::optional<evidence::BuildCheckResult> result;
    try {
        result = co_await checking;
    } catch (const std::exception& failure) {
        // A check that could not run is not recorded.
        base::logDiagnostic(QStringLiteral("installation check: %1").arg(base::errorMessage(failure)));
    }
    if (!m_running || !result)
        co_return;
    const session::MonitorEventRecord record = evidence::buildCheckRecord(*result, began);
    m_tasks.runSerially([this, record]() -> base::Future<void> {
        if (!m_running)
            return base::Future<void>::ready();
        return writeRecord(record);
    });
}

base::Task<void> SessionController::writeRecord(session::MonitorEventRecord record)
{
    base::Future<std::int64_t> appending = appendSessionLogRecord(std::move(record));
    co_await appending;
}

void SessionController::startPeriodic(std::optional<base::TimerId>& slot, std::chrono::milliseconds period,
                                      void (SessionController::*fire)())
{
    std::weak_ptr<bool> alive = m_alive;
    std::optional<base::TimerId>* where = &slot;
    slot = base::currentLoop().startTimer(period, [this, alive, where, period, fire] {
        if (alive.expired() || !*where)
            return;
        startPeriodic(*where, period, fire);
        (this->*fire)();
    });
}

void SessionController::stopTimers()
{
    for (std::optional<base::TimerId>* slot : {&m_tickTimer, &m_heartbeatTimer, &m_deadlineTimer}) {
        if (*slot && base::hasCurrentLoop())
            base::currentLoop().cancelTimer(**slot);
        slot->reset();
    }
    m_pendingTimers.stopAll();
}

void SessionController::onMonitorTimer()
{
    if (!m_running || m_ending)
        return;
    const base::MonotonicTime now = base::currentLoop().now();
    const base::WallTime wallNow = base::currentLoop().wallNow();
    // In microseconds: a gap just over the limit must not round down to it.
    const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - m_lastTickAt);
    m_lastTickAt = now;
    ++m_ticks;
    const bool checkWatchdog = m_watchdogPid.has_value() && m_ticks % 5 == 0;
    if (!m_services.tickStep)
        return;
    m_tasks.runSerially([this, wallNow, gap, checkWatchdog]() -> base::Future<void> {
        return m_services.tickStep(*this, wallNow, gap, checkWatchdog);
    });
}

void SessionController::onHeartbeatTimer()
{
    if (!m_services.heartbeatStep)
        return;
    m_tasks.runSerially([this]() -> base::Future<void> { return m_services.heartbeatStep(*this); });
}

void SessionController::sendFingerprint()
{
    if (!m_run || !m_relayQueue)
        return;
    base::Json data = base::Json::object();
    data["seq"] = m_run->log().chain().seq - 1;
    data["head"] = base::toJson(m_run->log().chain().prev);
    m_relayQueue->add(QStringLiteral("fingerprint"), data);
}

base::Future<void> SessionController::deliverLiveItem(const QString& kind, const base::Json& data)
{
    if (!m_relayClient)
        return base::Future<void>::failed(std::make_exception_ptr(base::StateError(QStringLiteral("中继未连接"))));
    if (kind == QLatin1String("fingerprint")) {
        const std::int64_t seq = data.value("seq", base::Json(0)).is_number_integer() ? data["seq"].get<std::int64_t>() : 0;
        return m_relayClient->postRelayProgress(seq, base::jsonText(data.value("head", base::Json())), std::nullopt, false);
    }
    QStringList files;
    if (data.contains("files") && data["files"].is_array()) {
        for (const base::Json& file : data["files"])
            files.append(base::jsonText(file));
    }
    const base::Json event = data.contains("event") ? data["event"] : base::Json::object();
    return m_relayClient->sendLiveItem(event, m_run ? m_run->folder() : QString(), sortLiveFiles(files));
}

std::int64_t SessionController::pendingLiveItems() const
{
    return m_relayQueue ? controller::pendingLiveItems(m_relayQueue->pendingCounts()) : 0;
}

void SessionController::notifyScreens()
{
    if (m_notifyScreens)
        m_notifyScreens();
}

base::Future<std::optional<QString>> SessionController::finishSession()
{
    if (m_endOperation)
        return *m_endOperation;
    if (!m_running)
        return base::Future<std::optional<QString>>::ready(m_packageFile);
    m_ending = true;
    m_tasks.setEnding(true);
    m_endOperation = runEnd();
    notifyScreens();
    return *m_endOperation;
}

base::Task<std::optional<QString>> SessionController::runEnd()
{
    std::exception_ptr failure;
    std::optional<QString> package;
    try {
        base::Future<std::optional<QString>> summarizing = summarizeSessionEnd();
        package = co_await summarizing;
    } catch (...) {
        failure = std::current_exception();
    }
    m_tasks.stopRelayComponents();
    m_ending = false;
    m_tasks.setEnding(false);
    notifyScreens();
    if (failure)
        std::rethrow_exception(failure);
    co_return package;
}

base::Task<void> SessionController::onDeadline()
{
    base::Future<std::optional<QString>> ending = finishSession();
    co_await ending;
    if (m_openPackageScreen)
        m_openPackageScreen();
}

base::Task<std::optional<QString>> SessionController::summarizeSessionEnd()
{
    base::Loop& loop = base::currentLoop();
    // No timer fires from here on.
    stopTimers();

    // The microphone.
    {
        base::Future<void> micStart = m_micStart;
        try {
            co_await micStart;
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("session end: microphone start: %1").arg(base::errorMessage(failure)));
        }
    }
    if (m_services.stopAudioMonitor) {
        base::Future<void> stopping = m_services.stopAudioMonitor(*this);
        co_await stopping;
    }

    // What is still being recorded.
    {
        base::Future<void> draining = m_tasks.tail();
        co_await draining;
        base::Future<void> modelStart = m_modelStart;
        try {
            co_await modelStart;
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("session end: model start: %1").arg(base::errorMessage(failure)));
        }
        base::Future<void> questions = base::withTimeout(aiChain, kModelQuestionWait);
        try {
            co_await questions;
        } catch (const std::exception& failure) {
            base::logDiagnostic(QStringLiteral("session end: model questions: %1").arg(base::errorMessage(failure)));
        }
        base::Future<void> drainingAgain = m_tasks.tail();
        co_await drainingAgain;
    }

    // The model service.
    m_stopping = true;
    if (m_services.stopModelService) {
        base::Future<void> stopping = m_services.stopModelService(*this);
        co_await stopping;
    }
    m_running = false;

    // The live items still waiting; their wait runs beside the end.
    const std::int64_t pending = pendingLiveItems();
    const base::MonotonicTime stopwatch = loop.now();
    auto relayWaitEnded = std::make_shared<std::optional<base::MonotonicTime>>();
    std::optional<base::Future<void>> relayWait;
    if (m_relayQueue) {
        base::Future<void> waiting = m_tasks.waitForRelayQueue(m_relayQueue);
        waiting.then([relayWaitEnded, &loop] { *relayWaitEnded = loop.now(); });
        relayWait = waiting;
    }

    // What the session gathered.
    base::Json summary = base::Json::object();
    summary["flags"] = m_recorder ? base::Json(m_recorder->flaggedSeqs()) : base::Json::array();
    summary["aiEnabled"] = aiEnabled;
    summary["aiJudgments"] = m_counters.aiJudgments;
    summary["captures"] = m_counters.captures;
    summary["skipped"] = m_counters.skipped;
    summary["failed"] = m_counters.failed;
    summary["gaps"] = m_counters.gaps;
    if (pending > 0)
        summary["relayPendingAtEnd"] = pending;
    summary["micEnabled"] = micEnabled;
    summary["speechSegments"] = m_counters.speechSegments;
    summary["keyboardEvents"] = m_counters.keyboardEvents;
    // A summary that cannot be written must not keep the rest of the end
    // (sealing, the lock, the package) from happening: what was recorded
    // still goes into the package.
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

    // A normal end for the watchdog; the marker does not travel in the package.
    const QString folder = m_run->folder();
    if (m_watchdogPid) {
        base::Future<void> marking = core::markCleanExitAndStopWatchdog(folder);
        co_await marking;
        const QString marker = QDir(folder).filePath(QStringLiteral("clean-exit"));
        if (QFileInfo::exists(marker))
            QFile::remove(marker);
    }

    // Seal the log and place the package; a failure keeps the run folder.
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
        PackagePlacementServices packages = m_services.packages;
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

    // The relay's wait, then the lock.
    std::exception_ptr relayFailure;
    if (relayWait) {
        base::Future<void> waiting = *relayWait;
        try {
            co_await waiting;
        } catch (...) {
            relayFailure = std::current_exception();
        }
    }
    base::Future<void> releasing = releaseRunLock(folder, m_run->lock());
    co_await releasing;

    // The run's end, and the final state for the relay. A failed live
    // delivery must not keep the run's end out of the records, so it is passed
    // on only after them.
    if (m_packageFile) {
        base::Future<QString> fingerprinting = core::packageFingerprint(*m_packageFile);
        m_packageFingerprint = co_await fingerprinting;
        core::recordRunEnd(*m_registry, m_descriptor.sessionId, m_run->name(), false, m_packageFingerprint);
        QFile::remove(detail::sealedNoteFile(folder));
        if (m_hadRelayQueue && m_services.relay.makeClient) {
            std::shared_ptr<LiveRelayClient> client =
                m_services.relay.makeClient(m_candidate, m_descriptor, m_run->name(), m_workDir);
            const base::MonotonicTime waitEnded = relayWaitEnded->value_or(loop.now());
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(waitEnded - stopwatch);
            const std::chrono::milliseconds limit =
                std::clamp(kFinalProgressLimit - spent, kFinalProgressFloor, kFinalProgressLimit);
            std::exception_ptr postFailure;
            try {
                base::Future<void> posting = base::withTimeout(
                    client->postRelayProgress(m_run->log().chain().seq - 1, m_run->log().chain().prev,
                                              m_packageFingerprint, true),
                    limit);
                co_await posting;
            } catch (const base::TimeoutError&) {
            } catch (...) {
                postFailure = std::current_exception();
            }
            client->closeRelayClient();
            if (postFailure)
                std::rethrow_exception(postFailure);
        }
    }
    if (relayFailure)
        std::rethrow_exception(relayFailure);
    co_return m_packageFile;
}

}  // namespace controller
