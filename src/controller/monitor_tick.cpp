#include "controller/monitor_tick.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "channel/method_channel.h"
#include "controller/key_presses.h"
#include "controller/live_feed.h"
#include "controller/session_controller.h"
#include "core/app_state.h"
#include "evidence/evidence_run.h"
#include "evidence/watchdog_start.h"
#include "monitor/catalogue_matching.h"
#include "core/guard_calls.h"

#include <memory>

namespace controller {
namespace {

using session::Severity;

base::Task<std::optional<QString>> askBrowserChannel(std::shared_ptr<channel::MethodChannel> browser,
                                                     std::uint64_t handle)
{
    base::Future<channel::Value> asking = browser->invoke(QStringLiteral("getUrl"), channel::Value(handle));
    const channel::Value answer = co_await asking;
    if (!answer.isString())
        co_return std::nullopt;
    co_return answer.toString();
}

// Key presses are kept in milliseconds since the Unix epoch.
std::int64_t epochMilliseconds(base::WallTime time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

BrowserUrlLookup hostBrowserUrlLookup()
{
    channel::BinaryMessenger* messenger = core::hostMessenger();
    if (!messenger)
        return [](std::uint64_t) { return base::Future<std::optional<QString>>::ready(std::nullopt); };
    auto browser = std::make_shared<channel::MethodChannel>(*messenger, QString::fromLatin1(kBrowserChannelName));
    return [browser](std::uint64_t handle) -> base::Future<std::optional<QString>> {
        return askBrowserChannel(browser, handle);
    };
}

base::Task<std::optional<QString>> getBrowserUrl(BrowserUrlLookup lookup, std::uint64_t handle)
{
    if (!lookup)
        co_return std::nullopt;
    try {
        base::Future<std::optional<QString>> asking = base::withTimeout(lookup(handle), kBrowserUrlLimit);
        const std::optional<QString> address = co_await asking;
        co_return address;
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("browser address: %1").arg(base::errorMessage(failure)));
    }
    co_return std::nullopt;
}

base::Task<std::optional<bool>> isWatchdogAlive(core::GuardCalls* guard)
{
    if (!guard)
        co_return std::nullopt;
    try {
        base::Future<core::GuardReply> calling = guard->call(QStringLiteral("watchdogAlive"), QVariantMap());
        const core::GuardReply reply = co_await calling;
        if (reply.outcome != core::GuardReply::Outcome::Success || reply.value.typeId() != QMetaType::Bool)
            co_return std::nullopt;
        co_return reply.value.toBool();
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("watchdogAlive: %1").arg(base::errorMessage(failure)));
    }
    co_return std::nullopt;
}

base::Task<monitor::SystemSnapshot> attachBrowserAddress(SessionController& controller,
                                                         monitor::SystemSnapshot snapshot)
{
    const monitor::WindowInfo* window = monitor::foregroundWindow(snapshot);
    if (!window || !monitor::isBrowser(controller.catalogue(), window->process))
        co_return snapshot;
    const base::MonotonicTime now = base::currentLoop().now();
    const std::optional<BrowserCache>& cache = controller.browserCache();
    if (cache && cache->handle == window->handle && cache->title == window->title && now - cache->at < kBrowserCacheLife)
        co_return monitor::withForegroundAddress(snapshot, cache->address);
    const std::uint64_t handle = window->handle;
    const QString title = window->title;
    base::Future<std::optional<QString>> asking = getBrowserUrl(controller.browserUrlLookup(), handle);
    const std::optional<QString> address = co_await asking;
    controller.rememberBrowserAddress(BrowserCache{handle, title, address, now});
    co_return monitor::withForegroundAddress(snapshot, address);
}

base::Task<void> monitorTick(SessionController& controller, base::WallTime now, std::chrono::microseconds gap,
                             bool checkWatchdog)
{
    if (checkWatchdog) {
        base::Future<std::optional<bool>> asking = isWatchdogAlive(controller.guard());
        const std::optional<bool> alive = co_await asking;
        if (alive == false) {
            base::Json data = base::Json::object();
            data["pid"] = controller.watchdogPid() ? base::Json(*controller.watchdogPid()) : base::Json(nullptr);
            base::Future<std::int64_t> writing = controller.appendSessionLogRecord(
                session::newMonitorEvent(QStringLiteral("guard_stopped"), Severity::Flag, data, now));
            co_await writing;
            std::optional<std::int64_t> restarted;
            if (controller.guard() && controller.run()) {
                base::Future<std::optional<std::int64_t>> starting =
                    evidence::startWatchdogForSession(*controller.guard(), controller.run()->folder());
                restarted = co_await starting;
            }
            controller.setWatchdogPid(restarted);
        }
    }
    if (gap > kMonitorGapLimit) {
        controller.countGap();
        const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(gap).count();
        base::Json data = base::Json::object();
        data["seconds"] = seconds;
        const Severity severity = gap < kFlaggedGap ? Severity::Context : Severity::Flag;
        base::Future<std::int64_t> writing = controller.appendSessionLogRecord(
            session::newMonitorEvent(QStringLiteral("monitor_gap"), severity, data, now));
        co_await writing;
    }
    base::Future<monitor::SystemSnapshot> attaching =
        attachBrowserAddress(controller, controller.takeSnapshot());
    const monitor::SystemSnapshot snapshot = co_await attaching;
    base::Future<void> logging = controller.logEvents(controller.analyzeSnapshot(snapshot), snapshot);
    co_await logging;
    base::Future<std::vector<std::int64_t>> taking = takeKeyPresses(controller);
    const std::vector<std::int64_t> taken = co_await taking;
    if (!taken.empty()) {
        controller.addKeyPresses(taken);
        controller.dropOldKeyPresses(epochMilliseconds(now));
    }
    controller.refreshScreens();
}

base::Task<void> writeHeartbeat(SessionController& controller)
{
    if (!controller.isRunning())
        co_return;
    if (controller.services().monitors.processSelfCheck) {
        base::Future<void> checking = controller.services().monitors.processSelfCheck(controller);
        co_await checking;
    }
    const SessionController::Counters& counters = controller.counters();
    const std::int64_t ticks = controller.ticks();
    base::Json data = base::Json::object();
    data["ticks"] = ticks;
    data["keyPresses"] = keyPressesInLastMinute(controller.keyPressTicks(),
                                                epochMilliseconds(base::currentLoop().wallNow()));
    data["captures"] = counters.captures;
    data["skipped"] = counters.skipped;
    data["failed"] = counters.failed;
    base::Future<std::int64_t> writing = controller.appendSessionLogRecord(
        session::newMonitorEvent(QStringLiteral("heartbeat"), Severity::Info, data));
    co_await writing;
    // Ticks that came while the record was written count for the next one.
    controller.resetTicks(ticks);
    controller.sendFingerprint();
}

}  // namespace controller
