#pragma once

// What the fuzz targets of network answers share: the Qt application, a
// manual loop that pumps its events, and the loopback server that answers.

#include "fuzz_support.h"
#include "loopback_answer.h"
#include "support/manual_loop.h"

#include <QCoreApplication>

namespace fuzz {

struct NetworkPeer {
    int argc = 1;
    char name[16] = "fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    testsupport::ManualLoop loop;
    LoopbackAnswer server;
};

// Made once per process and never destroyed: libFuzzer ends the process
// without running destructors of what the target keeps.
inline NetworkPeer& networkPeer()
{
    static NetworkPeer* peer = new NetworkPeer;
    return *peer;
}

// The input as an answer: raw when its first byte is even, else the rest as
// the body of a "200 OK" with a right length, so that both what an HTTP
// client must survive and what the caller reads out of a body are reached.
inline QByteArray answerOf(const QByteArray& input)
{
    if (input.isEmpty() || (input[0] & 1) == 0)
        return input.mid(1);
    const QByteArray body = input.mid(1);
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: ")
        + QByteArray::number(body.size()) + QByteArrayLiteral("\r\n\r\n") + body;
}

}  // namespace fuzz
