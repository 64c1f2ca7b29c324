#pragma once

#include "base/future.h"
#include "base/json.h"
#include "controller/live_feed.h"
#include "core/relay_interfaces.h"
#include "session/identifiers.h"
#include "session/session_descriptor.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace controller {

// The session's file-backed queue of live items not yet delivered.
class LiveItemQueue : public core::RelayDeliveryQueue {
public:
    // Queues an item of `kind` ("item", "fingerprint"); nothing once stopped.
    virtual void add(const QString& kind, base::Json data) = 0;
    virtual PendingItemCounts pendingCounts() const = 0;
};

// The session's HTTP client of the relay.
class LiveRelayClient : public core::RelayConnection {
public:
    // Posts how far the session log has grown; with the package fingerprint
    // and the end mark once the package is sealed.
    virtual base::Future<void> postRelayProgress(std::int64_t seq, QString head, std::optional<QString> fingerprint,
                                                 bool end) = 0;
    // Sends one flagged event with its evidence files (paths in the run folder).
    virtual base::Future<void> sendLiveItem(base::Json event, QString runFolder, QStringList files) = 0;
};

// The queue's delivery of one item, and where its failures go.
using DeliverLiveItem = std::function<base::Future<void>(const QString& kind, const base::Json& data)>;
using LiveItemFailure = std::function<void(const QString& kind, const std::exception_ptr& failure)>;

// Makes the relay components of a session.
struct RelayFactory {
    std::function<std::shared_ptr<LiveRelayClient>(const session::CandidateIdentity& candidate,
                                                   const session::SessionDescriptor& descriptor,
                                                   const QString& runName, const QString& workDir)>
        makeClient;
    // `spoolFile` is the run folder's path followed by ".relay-pending".
    std::function<std::shared_ptr<LiveItemQueue>(const QString& spoolFile, DeliverLiveItem deliver,
                                                 LiveItemFailure onFailure)>
        makeQueue;
    bool isAvailable() const { return makeClient && makeQueue; }
};

}  // namespace controller
