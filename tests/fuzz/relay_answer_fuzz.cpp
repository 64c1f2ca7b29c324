// Answers the relay client's requests with arbitrary bytes from a server on
// the loopback interface. Every request must end, with the answer's body, an
// error or its time limit, and never hold more of a body than the client accepts.

#include "evidence/relay_client.h"
#include "network_peer.h"

#include <chrono>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::NetworkPeer& peer = fuzz::networkPeer();
    const QByteArray input = fuzz::bytesOf(data, size);
    peer.server.setAnswer(fuzz::answerOf(input));
    const QString address = QStringLiteral("http://127.0.0.1:%1/relay/").arg(peer.server.port());
    evidence::RelayClient client(address, QStringLiteral("exam-1"), [](const QUrl&) { return QStringLiteral("DIRECT"); });

    evidence::RelayProgress progress;
    progress.run = QStringLiteral("run-1");
    progress.seq = 3;
    progress.head = QString(64, QLatin1Char('a'));
    progress.t = QStringLiteral("2026-05-01T08:00:00.000Z");
    const base::Future<QByteArray> answer = !input.isEmpty() && (input[0] & 2) != 0
        ? client.uploadPackageChunk(QStringLiteral("token"), QByteArrayLiteral("chunk"), 1, 0, QStringLiteral("run-1"),
                                    QString(64, QLatin1Char('0')))
        : client.sendProgress(QStringLiteral("token"), progress);
    // A peer that goes quiet in the middle of an answer is ended by the request's time limit,
    // which runs on the loop's clock.
    if (!peer.loop.runUntilComplete(answer, std::chrono::milliseconds(500)))
        peer.loop.advance(evidence::kRelayChunkLimit + std::chrono::seconds(1));
    fuzz::require(peer.loop.runUntilComplete(answer, std::chrono::seconds(30)), "the relay request ends");
    if (!answer.hasError())
        fuzz::require(answer.result().size() <= evidence::kMaxRelayAnswerBytes, "the answer fits the limit");
    client.closeRelayClient();
    peer.loop.runUntilIdle();
    return 0;
}
