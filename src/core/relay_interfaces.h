#pragma once

#include "base/future.h"

#include <optional>

namespace core {

// What the session needs of the relay's pending-delivery queue (the evidence
// subsystem's RelayPendingQueue): the delivery in progress, and a way to stop it
// taking work. Lets the session layer stop the relay without depending on evidence.
class RelayDeliveryQueue {
public:
    virtual ~RelayDeliveryQueue() = default;

    // The delivery running now, or nullopt when none runs.
    virtual std::optional<base::Future<void>> draining() const = 0;

    // Takes no new items, stops the retry timer and closes the spool file. Reports
    // its own failures elsewhere and never throws.
    virtual void stopRelayQueue() noexcept = 0;
};

// What the session needs of the relay's HTTP client (the evidence subsystem's
// RelayClient): closing it.
class RelayConnection {
public:
    virtual ~RelayConnection() = default;

    // Closes every connection at once; requests in flight are aborted, so a
    // delivery waiting on one ends. Never throws.
    virtual void closeRelayClient() noexcept = 0;
};

}  // namespace core
