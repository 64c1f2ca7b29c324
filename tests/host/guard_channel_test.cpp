#include "host/guard_channel.h"

#include "channel/messenger.h"
#include "host/attest_share.h"
#include "host/host_window.h"
#include "platform/session_end.h"
#include "support/manual_loop.h"

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using channel::MethodCall;
using channel::MethodChannel;
using channel::MethodResult;
using channel::Value;
using channel::ValueMap;
using testsupport::ManualLoop;

namespace {

// The main window with its guard, and the application's end of the guard channel.
class GuardChannelTest : public testing::Test {
protected:
    void SetUp() override
    {
        window.show();
        appGuard.setMethodCallHandler([this](MethodCall call) {
            hostCalls.push_back(call.method + QLatin1Char(' ') + channel::describeValue(call.arguments));
            return base::Future<MethodResult>::ready(MethodResult::success());
        });
    }

    Value call(const QString& method, Value arguments = {})
    {
        base::Future<Value> result = appGuard.invoke(method, std::move(arguments));
        EXPECT_TRUE(loop.runUntilComplete(result));
        loop.runUntilIdle();
        return result.result();
    }

    host::GuardChannel& guard() { return window.guard(); }

    ManualLoop loop;
    channel::HostMessenger hostMessenger;
    host::HostWindow window{QStringLiteral("Varnoquin"), false, hostMessenger};
    std::unique_ptr<channel::BinaryMessenger> appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    MethodChannel appGuard{*appMessenger, QStringLiteral("varnoquin/guard")};
    std::vector<QString> hostCalls;
};

}  // namespace

TEST_F(GuardChannelTest, WindowHasItsTitleAndFirstGeometry)
{
    EXPECT_EQ(window.windowTitle(), "Varnoquin");
    EXPECT_EQ(window.pos(), QPoint(10, 10));
    EXPECT_EQ(window.size(), QSize(1360, 860));
    EXPECT_EQ(window.contentArea()->parentWidget(), &window);
    EXPECT_EQ(window.contentArea()->size(), QSize(1360, 860));
    EXPECT_EQ(hostMessenger.api()->version, 1u);
}

TEST_F(GuardChannelTest, CloseEndsTheProgramUntilTheApplicationConfirmsCloses)
{
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(hostCalls.empty());

    window.show();
    EXPECT_TRUE(call("confirmClose").isNull());
    EXPECT_FALSE(window.close());
    loop.runUntilIdle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(hostCalls, (std::vector<QString>{"closeRequested null"}));

    // "quit" is answered first; the close that follows is let through.
    EXPECT_TRUE(call("quit").isNull());
    loop.runUntilIdle();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(hostCalls.size(), 1u);
}

TEST_F(GuardChannelTest, WhileEnabledClosesGoToTheApplication)
{
    call("enable");
    EXPECT_FALSE(window.close());
    call("disable");
    EXPECT_TRUE(window.close());
    EXPECT_EQ(hostCalls, (std::vector<QString>{"closeRequested null"}));
}

TEST_F(GuardChannelTest, EnableAndDisableDriveTheTrayIcon)
{
    EXPECT_FALSE(guard().isTrayIconShown());
    call("enable");
    EXPECT_TRUE(guard().isEnabled());
    EXPECT_TRUE(guard().isTrayIconShown());
    EXPECT_EQ(guard().trayToolTip(), "Varnoquin");

    call("enable", Value(ValueMap{{"tooltip", Value("Exam 7 running")}}));
    EXPECT_EQ(guard().trayToolTip(), "Exam 7 running");
    // Without a tooltip, or with one that is not text, the earlier one stays.
    call("enable");
    call("enable", Value(ValueMap{{"tooltip", Value(5)}}));
    call("enable", Value("not a map"));
    EXPECT_EQ(guard().trayToolTip(), "Exam 7 running");

    window.showMinimized();
    call("disable");
    EXPECT_FALSE(guard().isEnabled());
    EXPECT_FALSE(guard().isTrayIconShown());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

TEST_F(GuardChannelTest, CutsLongToolTipsWithoutSplittingAPair)
{
    const QString pair = QString(QChar(0xD83D)) + QChar(0xDE00);
    const struct {
        QString toolTip;
        QString shown;
    } cases[] = {
        {QString(), "Varnoquin"},
        {QString(200, 'a'), QString(127, 'a')},
        {QString(127, 'b'), QString(127, 'b')},
        {QString(126, 'c') + pair, QString(126, 'c')},
        {QString(125, 'd') + pair + "e", QString(125, 'd') + pair},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toolTip.size());
        EXPECT_EQ(host::trayToolTipText(c.toolTip), c.shown);
    }
    call("hideToTray", Value(ValueMap{{"tooltip", Value(QString(200, 'x'))}}));
    EXPECT_EQ(guard().trayToolTip(), QString(127, 'x'));
}

TEST_F(GuardChannelTest, HideToTrayAndBackByHandOver)
{
    call("hideToTray", Value(ValueMap{}));
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(guard().isTrayIconShown());

    guard().handOver(QStringLiteral("varnoquin://join/abc"));
    loop.runUntilIdle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(guard().isTrayIconShown());
    EXPECT_EQ(hostCalls, (std::vector<QString>{"openArgument \"varnoquin://join/abc\""}));

    // While enabled the icon stays; the empty argument is handed on too.
    call("enable");
    call("hideToTray");
    guard().handOver(QString());
    loop.runUntilIdle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(guard().isTrayIconShown());
    EXPECT_EQ(hostCalls.back(), "openArgument \"\"");
}

TEST_F(GuardChannelTest, ALeftClickOnTheIconBringsTheWindowBack)
{
    auto clickIcon = [this](QSystemTrayIcon::ActivationReason reason) {
        auto* icon = guard().findChild<QSystemTrayIcon*>();
        ASSERT_NE(icon, nullptr);
        Q_EMIT icon->activated(reason);
        loop.runUntilIdle();
    };
    call("hideToTray");
    clickIcon(QSystemTrayIcon::Context);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(guard().isTrayIconShown());
    clickIcon(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(guard().isTrayIconShown());
    EXPECT_EQ(guard().findChild<QSystemTrayIcon*>(), nullptr);

    call("enable");
    call("hideToTray");
    clickIcon(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(guard().isTrayIconShown());
}

TEST_F(GuardChannelTest, WatchdogCallsWithoutAWatchdog)
{
    EXPECT_EQ(call("watchdogAlive"), Value(false));
    EXPECT_EQ(call("stopWatchdog"), Value());
    for (const Value& arguments : {Value(), Value(ValueMap{{"markerDir", Value(7)}}), Value("/tmp/x")}) {
        SCOPED_TRACE(channel::describeValue(arguments).toStdString());
        base::Future<Value> result = appGuard.invoke("startWatchdog", arguments);
        ASSERT_TRUE(loop.runUntilComplete(result));
        try {
            result.result();
            ADD_FAILURE() << "no error";
        } catch (const channel::PlatformCallError& e) {
            EXPECT_EQ(e.code(), "bad_args");
            EXPECT_EQ(e.message(), "markerDir");
            EXPECT_TRUE(e.details().isNull());
        }
    }
    EXPECT_EQ(guard().watchdog().pid(), 0u);
}

TEST_F(GuardChannelTest, AttestShareIsTheBuildsShare)
{
    const Value share = call("attestShare");
    ASSERT_TRUE(share.isBytes());
    EXPECT_EQ(share.toBytes(), QByteArray(reinterpret_cast<const char*>(host::settings::kAttestShare.data()), 32));
}

TEST_F(GuardChannelTest, MinimizeAndMethodsNotBuiltHere)
{
    call("minimize");
    EXPECT_TRUE(window.isMinimized());
    for (const char* method : {"noSuchMethod"}) {
        SCOPED_TRACE(method);
        base::Future<Value> result = appGuard.invoke(method, Value(ValueMap{{"markerDir", Value("/tmp/x")}}));
        ASSERT_TRUE(loop.runUntilComplete(result));
        EXPECT_THROW(result.result(), channel::NotImplementedError);
    }
}

namespace {

// Counts the shut-down holds the guard takes and releases.
class RecordingSessionEndWatch final : public platform::SessionEndWatch {
public:
    void holdShutdown(const QString& why) override
    {
        reasons.push_back(why);
        holding = true;
    }
    void releaseShutdown() override { holding = false; }
    bool isHoldingShutdown() const override { return holding; }

    std::vector<QString> reasons;
    bool holding = false;
};

}  // namespace

TEST_F(GuardChannelTest, DesktopSessionEndWaitsForTheApplicationWhileEnabled)
{
    RecordingSessionEndWatch watch;
    guard().setSessionEndWatch(&watch);
    call("enable", Value(ValueMap{{"tooltip", Value("Varnoquin · Chemistry")}}));
    EXPECT_TRUE(watch.holding);
    EXPECT_EQ(watch.reasons, std::vector<QString>{QStringLiteral("Varnoquin is saving the evidence package\u2026")});

    // The application hears it once, however often the desktop says so.
    guard().desktopSessionEnding();
    guard().desktopSessionEnding();
    loop.runUntilIdle();
    EXPECT_EQ(hostCalls, std::vector<QString>{"endSession null"});
    EXPECT_TRUE(window.isVisible());
    // The end of the session turns the guard off; the shut-down stays held.
    call("disable");
    EXPECT_TRUE(watch.holding);
    EXPECT_TRUE(window.isVisible());

    // "sessionEnded" lets the program go, and the shut-down with it.
    call("sessionEnded");
    loop.runUntilIdle();
    EXPECT_FALSE(watch.holding);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(hostCalls.size(), 1u);
    guard().setSessionEndWatch(nullptr);
}

TEST_F(GuardChannelTest, DesktopSessionEndWithoutASessionEndsTheProgramAtOnce)
{
    call("confirmClose");
    guard().desktopSessionEnding();
    loop.runUntilIdle();
    EXPECT_TRUE(hostCalls.empty());
    EXPECT_FALSE(window.isVisible());
    // A late "sessionEnded" changes nothing.
    EXPECT_EQ(call("sessionEnded"), Value());
}

TEST(GuardChannelSelfCheck, NeverShowsTheWindow)
{
    ManualLoop loop;
    channel::HostMessenger hostMessenger;
    host::HostWindow window(QStringLiteral("Varnoquin Self Check"), true, hostMessenger);
    auto appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    MethodChannel appGuard(*appMessenger, QStringLiteral("varnoquin/guard"));
    window.showWhenReady();
    base::Future<Value> disabled = appGuard.invoke("disable");
    ASSERT_TRUE(loop.runUntilComplete(disabled));
    loop.runUntilIdle();
    EXPECT_FALSE(window.isVisible());
}
