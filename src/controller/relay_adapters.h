#pragma once

#include "controller/package_placement.h"
#include "controller/relay_hooks.h"
#include "controller/relay_upload.h"
#include "evidence/relay_client.h"
#include "evidence/relay_pending_queue.h"

#include <memory>

namespace platform {
class DataProtection;
}

namespace controller {

// The session's live client over the evidence subsystem's relay client.
class EvidenceLiveRelayClient final : public LiveRelayClient {
public:
    EvidenceLiveRelayClient(std::shared_ptr<evidence::RelayClient> client, LiveItemContext context);

    base::Future<void> postRelayProgress(std::int64_t seq, QString head, std::optional<QString> fingerprint,
                                         bool end) override;
    base::Future<void> sendLiveItem(base::Json event, QString runFolder, QStringList files) override;
    void closeRelayClient() noexcept override { m_client->closeRelayClient(); }

    evidence::RelayClient& client() { return *m_client; }

private:
    std::shared_ptr<evidence::RelayClient> m_client;
    LiveItemContext m_context;
};

// The session's live queue over the evidence subsystem's pending queue.
class EvidenceLiveItemQueue final : public LiveItemQueue {
public:
    explicit EvidenceLiveItemQueue(std::shared_ptr<evidence::RelayPendingQueue> queue);

    void add(const QString& kind, base::Json data) override { m_queue->enqueueRelayItem(kind, std::move(data)); }
    PendingItemCounts pendingCounts() const override;
    std::optional<base::Future<void>> draining() const override { return m_queue->draining(); }
    void stopRelayQueue() noexcept override { m_queue->stopRelayQueue(); }

    evidence::RelayPendingQueue& queue() { return *m_queue; }

private:
    std::shared_ptr<evidence::RelayPendingQueue> m_queue;
};

// The relay of a real session: the evidence relay client and pending queue.
// Without `protection`, the spool file is protected for the current user.
RelayFactory evidenceRelayFactory(std::shared_ptr<platform::DataProtection> protection = {});

// Seals with evidence::sealEvidencePackage.
SealEvidencePackage evidenceSealing();

}  // namespace controller
