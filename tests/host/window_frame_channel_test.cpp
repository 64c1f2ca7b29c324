#include "host/window_frame_channel.h"

#include "channel/messenger.h"
#include "host/host_window.h"
#include "support/manual_loop.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

using channel::MethodCall;
using channel::MethodChannel;
using channel::MethodResult;
using channel::Value;
using channel::ValueMap;
using testsupport::ManualLoop;

namespace {

// The main window with its frame channel, and the application's end of that channel.
class WindowFrameChannelTest : public testing::Test {
protected:
    void SetUp() override
    {
        appFrame.setMethodCallHandler([this](MethodCall call) {
            hostCalls.push_back(call.method + QLatin1Char(' ') + channel::describeValue(call.arguments));
            return base::Future<MethodResult>::ready(MethodResult::success());
        });
        appGuard.setMethodCallHandler([this](MethodCall call) {
            guardCalls.push_back(call.method);
            return base::Future<MethodResult>::ready(MethodResult::success());
        });
    }

    Value call(MethodChannel& channel, const QString& method)
    {
        base::Future<Value> result = channel.invoke(method);
        EXPECT_TRUE(loop.runUntilComplete(result));
        loop.runUntilIdle();
        return result.result();
    }
    Value call(const QString& method) { return call(appFrame, method); }

    // The "maximizedChanged" calls so far, emptied.
    std::vector<QString> takeCalls(const QString& method)
    {
        loop.runUntilIdle();
        std::vector<QString> taken;
        std::erase_if(hostCalls, [&](const QString& c) {
            if (!c.startsWith(method + QLatin1Char(' ')))
                return false;
            taken.push_back(c);
            return true;
        });
        return taken;
    }

    ManualLoop loop;
    channel::HostMessenger hostMessenger;
    host::HostWindow window{QStringLiteral("Varnoquin"), false, hostMessenger};
    std::unique_ptr<channel::BinaryMessenger> appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    MethodChannel appFrame{*appMessenger, QStringLiteral("pelmarovin/window_frame")};
    MethodChannel appGuard{*appMessenger, QStringLiteral("varnoquin/guard")};
    std::vector<QString> hostCalls;
    std::vector<QString> guardCalls;
};

}  // namespace

TEST_F(WindowFrameChannelTest, TheWindowHasNoSystemCaption)
{
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(WindowFrameChannelTest, StateBeforeTheWindowIsShown)
{
    EXPECT_EQ(call("state"), Value(ValueMap{{"maximized", Value(false)}, {"active", Value(false)}}));
}

TEST_F(WindowFrameChannelTest, ReportsMaximisingButNotMinimisingOrRestoringFromMinimised)
{
    window.show();
    call("toggleMaximize");
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(takeCalls("maximizedChanged"), std::vector<QString>{"maximizedChanged true"});
    EXPECT_EQ(call("state").toMap().find("maximized")->toBool(), true);

    call("minimize");
    EXPECT_TRUE(window.isMinimized());
    window.showMaximized();
    EXPECT_TRUE(takeCalls("maximizedChanged").empty());

    call("toggleMaximize");
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(takeCalls("maximizedChanged"), std::vector<QString>{"maximizedChanged false"});
}

TEST_F(WindowFrameChannelTest, ReportsActivation)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(loop.runUntil([&] { return window.isActiveWindow(); }));
    loop.runUntilIdle();
    const std::vector<QString> changes = takeCalls("activeChanged");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), "activeChanged true");
    EXPECT_EQ(call("state").toMap().find("active")->toBool(), true);
}

TEST_F(WindowFrameChannelTest, CloseGoesThroughTheGuard)
{
    window.show();
    call(appGuard, "confirmClose");
    call("close");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(guardCalls, std::vector<QString>{"closeRequested"});
}

TEST_F(WindowFrameChannelTest, SystemMenuEnablesWhatTheWindowStateAllows)
{
    window.show();
    const auto enabledItems = [&] {
        QStringList enabled;
        QMenu* menu = window.frame().systemMenu();
        if (!menu)
            return QStringList{"no menu"};
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled())
                enabled << action->text();
        return enabled;
    };
    call("systemMenu");
    EXPECT_EQ(enabledItems(), (QStringList{"Move", "Size", "Minimize", "Maximize", "Close"}));

    window.frame().systemMenu()->close();
    window.showMaximized();
    call("systemMenu");
    EXPECT_EQ(enabledItems(), (QStringList{"Restore", "Minimize", "Close"}));

    // A chosen item acts on the window once the menu is gone.
    window.frame().systemMenu()->actions().first()->trigger();
    loop.runUntilIdle();
    EXPECT_FALSE(window.isMaximized());
}

TEST_F(WindowFrameChannelTest, OtherMethodsAreNotImplemented)
{
    base::Future<Value> result = appFrame.invoke("fullScreen");
    ASSERT_TRUE(loop.runUntilComplete(result));
    EXPECT_THROW(result.result(), channel::NotImplementedError);
}

TEST(FrameHitTest, EdgesAndCorners)
{
    const QRect window(100, 200, 800, 600);  // right 899, bottom 799
    constexpr int b = 6;
    const struct {
        QPoint point;
        bool maximized;
        Qt::Edges edges;
    } cases[] = {
        {{500, 200}, false, Qt::TopEdge},
        {{500, 205}, false, Qt::TopEdge},
        {{500, 206}, false, {}},
        {{111, 200}, false, Qt::TopEdge | Qt::LeftEdge},  // 2b along the top
        {{112, 201}, false, Qt::TopEdge},
        {{888, 203}, false, Qt::TopEdge | Qt::RightEdge},
        {{887, 203}, false, Qt::TopEdge},
        {{100, 500}, false, Qt::LeftEdge},
        {{899, 500}, false, Qt::RightEdge},
        {{500, 799}, false, Qt::BottomEdge},
        {{899, 799}, false, Qt::BottomEdge | Qt::RightEdge},
        {{500, 500}, false, {}},
        {{500, 199}, false, {}},  // outside
        {{500, 200}, true, {}},   // no band while maximised
        {{100, 200}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y() << " max " << c.maximized);
        EXPECT_EQ(host::frameHitTest(window, c.point, c.maximized, b), c.edges);
    }
}
