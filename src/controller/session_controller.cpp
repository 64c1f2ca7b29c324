#include "controller/session_controller.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "controller/live_feed.h"
#include "controller/model_attachment.h"
#include "controller/relay_adapters.h"
#include "core/data_folders.h"
#include "evidence/evidence_recorder.h"
#include "evidence/evidence_run.h"
#include "platform/machine_settings.h"
#include "platform/url_opener.h"

#include <QUrl>

#include <algorithm>

namespace controller {
namespace {

using session::Severity;

void takeMonitorDefaults(MonitorServices& monitors)
{
    if (!monitors.tickStep)
        monitors.tickStep = monitorTick;
    if (!monitors.heartbeatStep)
        monitors.heartbeatStep = writeHeartbeat;
    if (!monitors.logEventsWithCapture)
        monitors.logEventsWithCapture = logEventsWithCapture;
    if (!monitors.browserUrl)
        monitors.browserUrl = hostBrowserUrlLookup();
    if (!monitors.keyboard.isAvailable())
        monitors.keyboard = hostKeyboardInput();
    if (!monitors.signatureLookup)
        monitors.signatureLookup = hostSignatureLookup();
}

// The services with the application's defaults in the empty hooks that have one.
SessionServices withDefaults(SessionServices services)
{
    if (!services.host.machine)
        services.host.machine = platform::createMachineSettings();
    if (!services.relay.isAvailable())
        services.relay = evidenceRelayFactory();
    if (!services.evidence.packages.seal)
        services.evidence.packages.seal = evidenceSealing();
    takeMonitorDefaults(services.monitors);
    if (!services.model.stopModelService)
        services.model.stopModelService = stopModelService;
    return services;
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
    , m_services(withDefaults(std::move(services)))
    , m_probe(*m_services.host.desktop)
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
    if (m_services.monitors.logEventsWithCapture) {
        base::Future<void> logging = m_services.monitors.logEventsWithCapture(*this, std::move(events), snapshot);
        co_await logging;
        co_return;
    }
    for (session::MonitorEventRecord& event : events) {
        base::Future<std::int64_t> appending = appendSessionLogRecord(std::move(event));
        co_await appending;
    }
}

monitor::SystemSnapshot SessionController::takeSnapshot()
{
    return monitor::takeSnapshot(m_probe);
}

std::vector<session::MonitorEventRecord> SessionController::analyzeSnapshot(const monitor::SystemSnapshot& snapshot)
{
    return m_analyzer.analyzeSnapshot(snapshot);
}

void SessionController::addKeyPresses(const std::vector<std::int64_t>& ticks)
{
    m_keyPressTicks.insert(m_keyPressTicks.end(), ticks.begin(), ticks.end());
}

void SessionController::dropOldKeyPresses(std::int64_t nowMs)
{
    controller::dropOldKeyPresses(m_keyPressTicks, nowMs);
}

bool SessionController::noteSelfCheckFinding(const QString& code, bool present)
{
    if (!present) {
        m_selfCheckFindings.remove(code);
        return false;
    }
    if (m_selfCheckFindings.contains(code))
        return false;
    m_selfCheckFindings.insert(code);
    return true;
}

void SessionController::keepReferenceSnapshot(CaptureState::Reference reference)
{
    m_captureState.referenceSnapshot = std::move(reference);
}

void SessionController::noteProcessListFrom(QString file, QString reference)
{
    std::deque<std::pair<QString, QString>>& refs = m_captureState.processRefs;
    refs.emplace_back(std::move(file), std::move(reference));
    while (refs.size() > kMaxProcessRefs)
        refs.pop_front();
}

void SessionController::rememberSignature(const QString& path, std::optional<SignatureResult> result)
{
    m_captureState.signatureCache[path] = std::move(result);
}

void SessionController::scheduleFollowUpShot(const monitor::CaptureTier& tier, std::int64_t seq, const QString& kind,
                                             monitor::FollowUpCapture capture)
{
    std::weak_ptr<bool> alive = m_alive;
    monitor::scheduleFollowUpShot(
        m_pendingTimers, tier, seq, kind,
        [this, alive](session::SerialTaskQueue::TaskFactory step) {
            if (!alive.expired())
                runSerially(std::move(step));
        },
        std::move(capture));
}

void SessionController::attachModel(std::optional<monitor::ModelClient> client)
{
    m_aiEnabled = client.has_value();
    m_model = std::move(client);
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

bool SessionController::openExamPage()
{
    if (!m_descriptor.examUrl)
        return false;
    const QUrl url(*m_descriptor.examUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    try {
        return m_services.host.openUrl ? m_services.host.openUrl(*m_descriptor.examUrl)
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
        m_services.evidence.installationCheck(core::programFolder());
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
    if (!m_services.monitors.tickStep)
        return;
    m_tasks.runSerially([this, wallNow, gap, checkWatchdog]() -> base::Future<void> {
        return m_services.monitors.tickStep(*this, wallNow, gap, checkWatchdog);
    });
}

void SessionController::onHeartbeatTimer()
{
    if (!m_services.monitors.heartbeatStep)
        return;
    m_tasks.runSerially([this]() -> base::Future<void> { return m_services.monitors.heartbeatStep(*this); });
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

}  // namespace controller
