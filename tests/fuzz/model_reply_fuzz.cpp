// Answers the question about a screen with arbitrary bytes from a server on
// the loopback interface, as the local model server would. The question must
// end with a judgement of one of the options or an error.

#include "monitor/model_questions.h"
#include "network_peer.h"

#include <chrono>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::NetworkPeer& peer = fuzz::networkPeer();
    peer.server.setAnswer(fuzz::answerOf(fuzz::bytesOf(data, size)));
    monitor::ModelClient client{
        nullptr,
        monitor::ModelEndpoint{QStringLiteral("http://127.0.0.1:%1/v1").arg(peer.server.port()),
                               QStringLiteral("key"), QStringLiteral("model")},
        // A peer that goes quiet is ended by the limit on silence, here short.
        monitor::ModelHttpClient(std::chrono::seconds(30), std::chrono::milliseconds(500)),
    };
    base::Future<monitor::ScreenJudgement> judged = monitor::askModelAboutScreen(
        client, QStringLiteral("firefox.exe"), QByteArrayLiteral("\xFF\xD8\xFF\xD9"), QStringLiteral("Exam"));
    fuzz::require(peer.loop.runUntilComplete(judged, std::chrono::seconds(60)), "the question ends");
    if (!judged.hasError())
        fuzz::require(!judged.result().category.isEmpty(), "a judgement names a category");
    client.http.close();
    peer.loop.runUntilIdle();
    return 0;
}
