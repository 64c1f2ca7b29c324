#include "controller/relay_adapters.h"

#include "base/loop.h"
#include "base/time_text.h"
#include "core/local_secret.h"
#include "evidence/package_sealing.h"

namespace controller {
namespace {

base::Task<void> discardAnswer(base::Future<QByteArray> answer)
{
    co_await answer;
}

}  // namespace

EvidenceLiveRelayClient::EvidenceLiveRelayClient(std::shared_ptr<evidence::RelayClient> client, LiveItemContext context)
    : m_client(std::move(client))
    , m_context(std::move(context))
{
}

base::Future<void> EvidenceLiveRelayClient::postRelayProgress(std::int64_t seq, QString head,
                                                              std::optional<QString> fingerprint, bool end)
{
    evidence::RelayProgress progress;
    progress.run = m_context.runName;
    progress.seq = seq;
    progress.head = std::move(head);
    progress.t = base::utcTimeText(base::currentLoop().wallNow());
    progress.end = end;
    progress.seal = std::move(fingerprint);
    return discardAnswer(m_client->sendProgress(m_context.descriptor.relayWriteToken.value_or(QString()), progress));
}

base::Future<void> EvidenceLiveRelayClient::sendLiveItem(base::Json event, QString runFolder, QStringList files)
{
    return uploadLiveItem(*m_client, m_context, std::move(event), std::move(runFolder), std::move(files));
}

EvidenceLiveItemQueue::EvidenceLiveItemQueue(std::shared_ptr<evidence::RelayPendingQueue> queue)
    : m_queue(std::move(queue))
{
}

PendingItemCounts EvidenceLiveItemQueue::pendingCounts() const
{
    PendingItemCounts counts;
    counts.inMemory = static_cast<std::int64_t>(m_queue->memoryCount());
    counts.inSpoolFile = m_queue->spilledCount();
    counts.delivering = m_queue->isInFlight();
    return counts;
}

RelayFactory evidenceRelayFactory(std::shared_ptr<platform::DataProtection> protection)
{
    RelayFactory factory;
    factory.makeClient = [](const session::CandidateIdentity& candidate, const session::SessionDescriptor& descriptor,
                            const QString& runName, const QString& workDir) -> std::shared_ptr<LiveRelayClient> {
        auto client = std::make_shared<evidence::RelayClient>(descriptor.relayUrl.value_or(QString()),
                                                              descriptor.sessionId);
        return std::make_shared<EvidenceLiveRelayClient>(std::move(client),
                                                         LiveItemContext{descriptor, candidate, runName, workDir});
    };
    factory.makeQueue = [protection](const QString& spoolFile, DeliverLiveItem deliver,
                                     LiveItemFailure onFailure) -> std::shared_ptr<LiveItemQueue> {
        auto sender = [deliver = std::move(deliver)](const evidence::RelayItem& item) {
            return deliver(item.kind, item.payload);
        };
        auto queue = std::make_shared<evidence::RelayPendingQueue>(
            spoolFile, std::move(sender), std::move(onFailure), protection ? protection : core::currentUserProtection());
        return std::make_shared<EvidenceLiveItemQueue>(std::move(queue));
    };
    return factory;
}

SealEvidencePackage evidenceSealing()
{
    return [](QString target, QByteArray examinerPublicKey, QString sessionId, QString folder) -> base::Future<void> {
        return evidence::sealEvidencePackage(std::move(target), std::move(examinerPublicKey), std::move(sessionId),
                                             std::move(folder));
    };
}

}  // namespace controller
