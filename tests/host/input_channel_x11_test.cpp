// Key-down times from a real X server: typed through XTEST into whatever window has the
// focus, never into the program's own.
#include "host/input_channel.h"

#include "channel/messenger.h"
#include "platform/key_events.h"
#include "support/manual_loop.h"
#include "support/x_server.h"

#include <QProcess>

#include <gtest/gtest.h>

using channel::MethodChannel;
using channel::Value;
using testsupport::ManualLoop;

namespace {

void xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForFinished(20000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

}  // namespace

TEST(InputChannelX11, CountsKeyDownsAnywhereButNotReleasesOrTheMouse)
{
    testsupport::XServer session;
    ASSERT_TRUE(session.error().isEmpty()) << session.error().toStdString();
    ManualLoop loop;
    channel::HostMessenger hostMessenger;
    host::InputChannel input(hostMessenger);
    ASSERT_TRUE(input.isWatching());
    auto appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    MethodChannel appInput(*appMessenger, QStringLiteral("varnoquin/input"));
    const auto call = [&](const char* method) {
        base::Future<Value> result = appInput.invoke(method);
        EXPECT_TRUE(loop.runUntilComplete(result));
        return result.result();
    };

    std::vector<std::int64_t> ticks;
    const auto collectUntil = [&](std::size_t count) {
        return loop.runUntil([&] {
            const Value taken = call("takeKeyboardTicks");
            for (const Value& tick : taken.toList())
                ticks.push_back(tick.toInt());
            return ticks.size() >= count;
        });
    };

    const std::int64_t start = call("tickNow").toInt();
    // Presses and releases of three keys, a held key, a mouse move and click; then one
    // more key: once it is in, everything sent before it has been seen.
    xdotool({"key", "--delay", "20", "a", "b", "Return"});
    xdotool({"keydown", "shift", "keyup", "shift"});
    xdotool({"mousemove", "300", "300", "click", "1"});
    xdotool({"key", "z"});
    ASSERT_TRUE(collectUntil(5)) << ticks.size();
    const std::int64_t end = call("tickNow").toInt();
    EXPECT_EQ(ticks.size(), 5u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i], start);
        EXPECT_LE(ticks[i], end);
        if (i > 0) {
            EXPECT_GE(ticks[i], ticks[i - 1]);  // oldest first
        }
    }
    // Nothing typed since: the next take is empty.
    EXPECT_TRUE(call("takeKeyboardTicks").toList().empty());
}
