#include "session/session_tasks.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/errors.h"
#include "core/relay_interfaces.h"

#include <chrono>
#include <utility>

namespace session {
namespace {

constexpr std::chrono::seconds kRelayDrainLimit{15};

}  // namespace

SessionTasks::SessionTasks(AppendInfoEvent appendInfoEvent)
    : m_appendInfoEvent(std::move(appendInfoEvent))
    , m_queue([this](const QString& failure) -> base::Future<void> { return recordMonitorError(failure); })
{
}

SessionTasks::~SessionTasks() = default;

void SessionTasks::runSerially(TaskFactory task)
{
    m_queue.runSerially(std::move(task));
}

base::Future<void> SessionTasks::tail() const
{
    return m_queue.tail();
}

base::Task<void> SessionTasks::recordMonitorError(QString failure)
{
    m_lastError = failure;
    base::logDiagnostic(QStringLiteral("监控出错：") + failure);
    const AppendInfoEvent append = m_appendInfoEvent;
    base::Json data = base::Json::object();
    data["error"] = base::toJson(failure);
    try {
        base::Future<void> appending = append(QStringLiteral("error"), data);
        co_await appending;
    } catch (...) {
        // Deliberately silent: the failure is already in lastError and the
        // diagnostic output, and reporting this one could recurse.
    }
}

void SessionTasks::reportRelayError(const QString& what, const std::exception_ptr& failure)
{
    if (!m_started || m_ending)
        return;
    base::Json data = base::Json::object();
    data["what"] = base::toJson(what);
    data["error"] = base::toJson(base::errorMessage(failure));
    runSerially([append = m_appendInfoEvent, data] { return append(QStringLiteral("relay_error"), data); });
}

void SessionTasks::setRelayQueue(std::shared_ptr<core::RelayDeliveryQueue> queue)
{
    m_relayQueue = std::move(queue);
}

void SessionTasks::setRelayClient(std::shared_ptr<core::RelayConnection> client)
{
    m_relayClient = std::move(client);
}

void SessionTasks::stopRelayComponents() noexcept
{
    // Taken out first, so that a report raised while stopping finds nothing to stop twice.
    const std::shared_ptr<core::RelayDeliveryQueue> queue = std::exchange(m_relayQueue, nullptr);
    const std::shared_ptr<core::RelayConnection> client = std::exchange(m_relayClient, nullptr);
    if (queue)
        queue->stopRelayQueue();
    if (client)
        client->closeRelayClient();
}

base::Task<void> SessionTasks::waitForRelayQueue(std::shared_ptr<core::RelayDeliveryQueue> queue)
{
    std::optional<base::Future<void>> draining;
    if (queue)
        draining = queue->draining();
    const base::Future<void> delivery = draining ? *draining : base::Future<void>::ready();
    try {
        base::Future<void> waiting = base::withTimeout(delivery, kRelayDrainLimit, QStringLiteral("relay delivery"));
        co_await waiting;
    } catch (const base::TimeoutError&) {
        // Time is up: the forced close below ends the delivery. (A delivery that
        // failed with a time-out of its own is passed on by the wait below.)
    } catch (...) {
        stopRelayComponents();
        throw;
    }
    stopRelayComponents();
    co_await delivery;
}

}  // namespace session
