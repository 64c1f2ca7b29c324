#pragma once

#include "base/future.h"
#include "base/json.h"
#include "base/loop.h"
#include "base/task.h"
#include "core/relay_interfaces.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QFile;

namespace platform {
class DataProtection;
}

namespace evidence {

// One thing to deliver: "item" {event, files} or "fingerprint" {seq, head}.
struct RelayItem {
    QString kind;
    base::Json payload;
};

// The spill file of a run: the run folder's path + ".relay-pending", beside
// the folder rather than inside it.
QString relayPendingFile(const QString& runFolder);

// The delivery queue of one run: items reach the relay one at a time and in
// order through the sender, without ever holding up the caller. The first 32
// wait in memory; once they are taken, every later item waits in the spill
// file (protected for the current user) until the file has been read empty,
// so a relay that is down for hours costs no memory.
//
// An item the relay did not take because it could not be reached, timed
// out or gave any answer but a 4xx (or gave 408, 429) is sent again, after 2 s, then twice as
// long each time up to a minute, until it is taken or the queue closes; the
// items behind it wait, so order holds. Only a refusal (any other 4xx) drops
// it, and an item that cannot be built or sent from here is dropped after
// kLocalAttempts. The first failure of an outage and every drop are
// reported with what = the item's kind, and a drop also gets a diagnostic
// line; a damaged spill frame drops the whole file, reported with what
// "queue". Loop thread only; make it with std::make_shared.
class RelayPendingQueue final : public core::RelayDeliveryQueue,
                                public std::enable_shared_from_this<RelayPendingQueue> {
public:
    using Sender = std::function<base::Future<void>(const RelayItem& item)>;
    using ErrorReporter = std::function<void(const QString& what, const std::exception_ptr& error)>;

    static constexpr std::size_t kMemoryCapacity = 32;
    static constexpr std::chrono::milliseconds kFirstRetryDelay{2000};
    static constexpr std::chrono::milliseconds kLongestRetryDelay{60000};
    static constexpr int kLocalAttempts = 3;

    RelayPendingQueue(QString spillFile, Sender sender, ErrorReporter reportError,
                      std::shared_ptr<platform::DataProtection> protection);
    ~RelayPendingQueue() override;
    RelayPendingQueue(const RelayPendingQueue&) = delete;
    RelayPendingQueue& operator=(const RelayPendingQueue&) = delete;

    // Keeps the item and starts the delivery loop when none runs. Does nothing
    // once the queue is closed; never throws.
    void enqueueRelayItem(const QString& kind, base::Json payload);

    // Takes no more items, forgets those in memory, deletes the spill file and
    // stops the retry timer. The delivery in flight runs on until its sender
    // ends; an item waiting for its next attempt is given up at once.
    void close();

    // Items in memory, in the spill file, and the one in flight or waiting
    // for its next attempt.
    std::int64_t pendingCount() const;
    std::size_t memoryCount() const { return m_memory.size(); }
    std::int64_t spilledCount() const { return m_spilledCount; }
    bool isInFlight() const { return m_inFlight; }
    bool isClosed() const { return m_closed; }
    const QString& spillFile() const { return m_spillFile; }

    std::optional<base::Future<void>> draining() const override { return m_drainTask; }
    // Whether the item at the head waits for another attempt.
    bool isWaitingToRetry() const { return m_retryTimer.has_value(); }
    void stopRelayQueue() noexcept override { close(); }

private:
    static base::Task<void> drainRelayQueue(std::shared_ptr<RelayPendingQueue> queue);
    static base::Task<void> deliver(std::shared_ptr<RelayPendingQueue> queue, RelayItem item);
    base::Future<void> waitToRetry(std::chrono::milliseconds delay);
    void stopRetryTimer();
    void spill(const RelayItem& item);
    RelayItem readSpilledFrame();
    void closeSpillFile();
    void report(const QString& what, const std::exception_ptr& error) noexcept;

    QString m_spillFile;
    Sender m_sender;
    ErrorReporter m_reportError;
    std::shared_ptr<platform::DataProtection> m_protection;
    std::deque<RelayItem> m_memory;
    std::unique_ptr<QFile> m_spillHandle;
    std::int64_t m_readPosition = 0;
    std::int64_t m_writePosition = 0;
    std::int64_t m_spilledCount = 0;
    bool m_closed = false;
    bool m_inFlight = false;
    bool m_inOutage = false;  // the last attempt failed for a reason that passes
    std::optional<base::TimerId> m_retryTimer;
    std::optional<base::Completer<void>> m_retryWake;
    std::optional<base::Future<void>> m_drainTask;
};

// The queue of a run, spilling to relayPendingFile(runFolder) under the
// current user's protection.
std::shared_ptr<RelayPendingQueue> relayPendingQueue(const QString& runFolder, RelayPendingQueue::Sender sender,
                                                     RelayPendingQueue::ErrorReporter reportError);

}  // namespace evidence
