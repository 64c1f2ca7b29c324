#include "platform/session_end.h"

#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(SessionEndWatch, SigtermIsANoticeNotAnEnd)
{
    // No login manager here: a bus that does not exist.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/varnoquin-test-bus");
    testsupport::ManualLoop loop;
    int notices = 0;
    {
        std::unique_ptr<platform::SessionEndWatch> watch = platform::watchSessionEnd([&] { ++notices; });
        ASSERT_NE(watch, nullptr);
        ::raise(SIGTERM);
        ::raise(SIGTERM);
        ASSERT_TRUE(loop.runUntil([&] { return notices >= 1; }));
        loop.runUntilIdle();
        // Two signals may arrive as one notice; the process lives on either way.
        EXPECT_GE(notices, 1);
        EXPECT_LE(notices, 2);

        watch->holdShutdown(QStringLiteral("saving"));
        EXPECT_FALSE(watch->isHoldingShutdown());
        watch->releaseShutdown();
    }
    // Without the watch SIGTERM ends the process again.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
