#pragma once

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace testsupport {

// A loopback TCP port that was free a moment ago, for a program that must be
// told its port before it starts: a model server of a test must not meet
// another test's server on the program's usual port.
inline int freeLoopbackPort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    return server.serverPort();
}

}  // namespace testsupport
