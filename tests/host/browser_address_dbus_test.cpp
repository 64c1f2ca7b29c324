// The browser channel against a real accessibility tree: a private session bus with the
// AT-SPI2 bus launcher, a private X server, and small accessible Qt windows standing in
// for browsers.
#include "host/browser_channel.h"

#include "channel/messenger.h"
#include "support/dbus_session.h"
#include "support/manual_loop.h"
#include "support/x_server.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using channel::MethodChannel;
using channel::Value;
using testsupport::ManualLoop;

namespace {

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// An accessible window on the current X display, a client of the current
// session bus; see accessible_window.cpp.
std::unique_ptr<QProcess> openWindow(const testsupport::DbusSession& bus, const QStringList& arguments)
{
    QProcessEnvironment environment = bus.environment();
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    auto window = std::make_unique<QProcess>();
    window->setProcessEnvironment(environment);
    window->start(QStringLiteral(VQ_ACCESSIBLE_WINDOW), arguments);
    window->waitForStarted(10000);
    return window;
}

std::int64_t windowNamed(const QString& title)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^" + title + "$"});
    search.waitForFinished(10000);
    return QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).toLongLong();
}

}  // namespace

TEST(BrowserAddressDbus, TheFirstEditFieldOfTheWindowIsTheAnswer)
{
    testsupport::XServer x11;
    ASSERT_TRUE(x11.error().isEmpty()) << x11.error().toStdString();
    testsupport::DbusSession bus(testsupport::DbusSession::Accessibility::On);
    ASSERT_TRUE(bus.isReady()) << bus.error().toStdString();
    ManualLoop loop;
    channel::HostMessenger hostMessenger;
    host::BrowserChannel browser(hostMessenger);
    auto appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    MethodChannel appBrowser(*appMessenger, QStringLiteral("varnoquin/browser"));
    const auto getUrl = [&](std::int64_t window) {
        base::Future<Value> reply = appBrowser.invoke("getUrl", Value(window));
        EXPECT_TRUE(loop.runUntilComplete(reply, 30s));
        return reply.result();
    };

    // A search box before the address bar: the first field wins.
    auto browserWindow = openWindow(bus, {"Stand-in Browser", "label:Bookmarks", "exam notes", "https://exam.example/q1"});
    auto plainWindow = openWindow(bus, {"Plain Window", "label:Nothing to type here"});
    auto emptyWindow = openWindow(bus, {"Empty Field", ""});
    std::int64_t browserId = 0;
    std::int64_t plainId = 0;
    std::int64_t emptyId = 0;
    ASSERT_TRUE(loop.runUntil([&] {
        browserId = windowNamed("Stand-in Browser");
        plainId = windowNamed("Plain Window");
        emptyId = windowNamed("Empty Field");
        return browserId && plainId && emptyId;
    }));
    // The windows register with the accessibility bus a little after they map.
    Value address;
    ASSERT_TRUE(loop.runUntil([&] {
        address = getUrl(browserId);
        return !address.isNull();
    }, 30s));
    EXPECT_EQ(address, Value("exam notes"));

    EXPECT_TRUE(getUrl(plainId).isNull());
    EXPECT_TRUE(getUrl(emptyId).isNull());
    EXPECT_TRUE(getUrl(0x7ffffff0).isNull());  // no such window

    // Once the window is gone, its address is too.
    stop(*browserWindow);
    EXPECT_TRUE(getUrl(browserId).isNull());
    stop(*plainWindow);
    stop(*emptyWindow);
}
