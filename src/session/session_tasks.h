#pragma once

#include "base/json.h"
#include "base/task.h"
#include "session/serial_task_queue.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace core {
class RelayConnection;
class RelayDeliveryQueue;
}  // namespace core

namespace session {

// Appends an info event (kind, data) to the session log; awaited. The session
// controller binds it to appendSessionLogRecord(newMonitorEvent(...)).
using AppendInfoEvent = std::function<base::Future<void>(const QString& kind, const base::Json& data)>;

// The work of a running session: its serial task queue with failures recorded
// as the last error, a diagnostic line and an `error` event; relay failures
// reported through it; and the relay components that the end of the session
// waits for and stops. Loop thread only.
class SessionTasks {
public:
    explicit SessionTasks(AppendInfoEvent appendInfoEvent);
    ~SessionTasks();
    SessionTasks(const SessionTasks&) = delete;
    SessionTasks& operator=(const SessionTasks&) = delete;

    // Queues a step after every step submitted before it (see SerialTaskQueue).
    using TaskFactory = SerialTaskQueue::TaskFactory;
    void runSerially(TaskFactory task);
    // Completes once every step submitted so far has finished.
    base::Future<void> tail() const;

    // How the queue handles a failed step: sets lastError, writes "监控出错："
    // and the text to the diagnostic output, and appends `error` {error}. A
    // failing append is swallowed, so a broken log cannot stop later steps.
    base::Task<void> recordMonitorError(QString failure);
    std::optional<QString> lastError() const { return m_lastError; }

    // Queues a `relay_error` {what, error} event while the session has started
    // and is not ending; drops the report otherwise. Never fails.
    void reportRelayError(const QString& what, const std::exception_ptr& failure);

    void setStarted(bool started) { m_started = started; }
    bool isStarted() const { return m_started; }
    void setEnding(bool ending) { m_ending = ending; }
    bool isEnding() const { return m_ending; }

    // The relay components of the session; either may be absent.
    void setRelayQueue(std::shared_ptr<core::RelayDeliveryQueue> queue);
    void setRelayClient(std::shared_ptr<core::RelayConnection> client);
    std::shared_ptr<core::RelayDeliveryQueue> relayQueue() const { return m_relayQueue; }
    std::shared_ptr<core::RelayConnection> relayClient() const { return m_relayClient; }

    // Stops the delivery queue, then closes the client, and forgets both. A
    // second call finds nothing to stop.
    void stopRelayComponents() noexcept;

    // Lets the queue's current delivery run for up to 15 seconds, then stops the
    // relay components (closing the client ends any request still in flight) and
    // waits for that delivery to end. A failed delivery is passed on once the
    // components are stopped.
    base::Task<void> waitForRelayQueue(std::shared_ptr<core::RelayDeliveryQueue> queue);

private:
    AppendInfoEvent m_appendInfoEvent;
    std::optional<QString> m_lastError;
    bool m_started = false;
    bool m_ending = false;
    std::shared_ptr<core::RelayDeliveryQueue> m_relayQueue;
    std::shared_ptr<core::RelayConnection> m_relayClient;
    // Last: destroyed first, so no step starts on a half-destroyed object.
    SerialTaskQueue m_queue;
};

}  // namespace session
