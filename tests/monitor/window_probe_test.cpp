#include "monitor/window_probe.h"

#include "support/manual_loop.h"
#include "support/scripted_desktop.h"

#include <gtest/gtest.h>

using namespace monitor;
using testsupport::DesktopCall;
using testsupport::ScriptedDesktop;
using testsupport::ScriptedWindow;

namespace {

ScriptedWindow topLevel(platform::WindowHandle handle, std::uint32_t pid, const char* title)
{
    ScriptedWindow window;
    window.handle = handle;
    window.pid = pid;
    window.title = QString::fromUtf8(title);
    return window;
}

std::vector<platform::WindowHandle> handlesOf(const std::vector<WindowInfo>& windows)
{
    std::vector<platform::WindowHandle> handles;
    for (const WindowInfo& window : windows)
        handles.push_back(window.handle);
    return handles;
}

const ProcessNames kNames{{10, "chrome.exe"}, {20, "applicationframehost.exe"}, {30, "calculatorapp.exe"}};

}  // namespace

TEST(WindowProbe, SkipsInvisibleCloakedEmptyAndOwnWindows)
{
    ScriptedDesktop desktop;
    std::vector<ScriptedWindow> scene;
    scene.push_back(topLevel(1, 10, "shown"));
    scene.push_back(topLevel(2, 10, "invisible"));
    scene.back().visible = false;
    scene.push_back(topLevel(3, 10, "cloaked"));
    scene.back().cloaked = 2;
    scene.push_back(topLevel(4, 10, "zero width"));
    scene.back().rect = {100, 0, 100, 50};
    scene.push_back(topLevel(5, 10, "negative height"));
    scene.back().rect = {0, 50, 10, 40};
    scene.push_back(topLevel(6, 10, "rect fails"));
    scene.push_back(topLevel(7, desktop.ownPid, "own"));
    scene.push_back(topLevel(8, 99, "unknown pid"));
    scene.push_back(topLevel(9, 10, "minimised"));
    scene.back().rect = {-32000, -32000, -31840, -31972};
    desktop.windows = scene;
    desktop.failCall(DesktopCall::WindowRect, QStringLiteral("6"));
    desktop.foreground = 8;
    // A failed cloak query leaves the buffer at 0: the window stays.
    desktop.failCall(DesktopCall::WindowAttribute, QStringLiteral("9"));

    DesktopProbe probe(desktop);
    const std::vector<WindowInfo> windows = enumerateWindows(probe, kNames);
    EXPECT_EQ(handlesOf(windows), (std::vector<platform::WindowHandle>{1, 8, 9}));
    EXPECT_EQ(windows[0].process, QStringLiteral("chrome.exe"));
    EXPECT_FALSE(windows[0].foreground);
    EXPECT_EQ(windows[1].process, QString());
    EXPECT_EQ(windows[1].pid, 99u);
    EXPECT_TRUE(windows[1].foreground);
    EXPECT_EQ(windows[2].width, 160);
    EXPECT_EQ(windows[2].height, 28);
    EXPECT_EQ(desktop.callCount(DesktopCall::ForegroundWindow), 1);
}

TEST(WindowProbe, ReadsAffinityStyleAndSize)
{
    ScriptedDesktop desktop;
    desktop.windows = {topLevel(1, 10, "a"), topLevel(2, 10, "b"), topLevel(3, 10, "c")};
    desktop.windows[0].affinity = 17;
    desktop.windows[0].exStyle = platform::kExStyleTopmost | platform::kExStyleLayered;
    desktop.windows[0].rect = {10, 20, 1930, 1100};
    desktop.windows[1].affinity = 1;
    desktop.windows[2].affinity = 17;
    desktop.failCall(DesktopCall::WindowDisplayAffinity, QStringLiteral("3"));

    DesktopProbe probe(desktop);
    const std::vector<WindowInfo> windows = enumerateWindows(probe, kNames);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].affinity, 17u);
    EXPECT_TRUE(windows[0].topmost);
    EXPECT_TRUE(windows[0].layered);
    EXPECT_EQ(windows[0].width, 1920);
    EXPECT_EQ(windows[0].height, 1080);
    EXPECT_EQ(windows[1].affinity, 1u);
    EXPECT_FALSE(windows[1].topmost);
    EXPECT_EQ(windows[2].affinity, 0u);
}

TEST(WindowProbe, ResolvesFrameHostWindowsToTheAppTheyShow)
{
    const auto sceneWith = [](bool coreChild, bool coreTopLevel) {
        auto desktop = std::make_unique<ScriptedDesktop>();
        ScriptedWindow frame = topLevel(1, 20, "Calculator");
        frame.children = {11};
        ScriptedWindow sameProcess = topLevel(11, 20, "");
        sameProcess.children = {12};
        ScriptedWindow noOwner = topLevel(12, 0, "");
        desktop->childWindows[11] = sameProcess;
        desktop->childWindows[12] = noOwner;
        if (coreChild) {
            desktop->childWindows[12].children = {13};
            desktop->childWindows[13] = topLevel(13, 30, "");
        }
        desktop->windows.push_back(frame);
        ScriptedWindow wrongClass = topLevel(2, 40, "Calculator");
        wrongClass.className = QStringLiteral("Other");
        wrongClass.visible = false;
        desktop->windows.push_back(wrongClass);
        ScriptedWindow wrongTitle = topLevel(3, 40, "Calculator ");
        wrongTitle.className = QStringLiteral("Windows.UI.Core.CoreWindow");
        wrongTitle.visible = false;
        desktop->windows.push_back(wrongTitle);
        if (coreTopLevel) {
            ScriptedWindow core = topLevel(4, 30, "Calculator");
            core.className = QStringLiteral("Windows.UI.Core.CoreWindow");
            core.visible = false;
            desktop->windows.push_back(core);
        }
        return desktop;
    };
    const struct {
        bool coreChild;
        bool coreTopLevel;
        std::uint32_t pid;
        const char* process;
    } cases[] = {
        {true, false, 30, "calculatorapp.exe"},
        {false, true, 30, "calculatorapp.exe"},
        {false, false, 20, "applicationframehost.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coreChild << c.coreTopLevel);
        auto desktop = sceneWith(c.coreChild, c.coreTopLevel);
        DesktopProbe probe(*desktop);
        const std::vector<WindowInfo> windows = enumerateWindows(probe, kNames);
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].pid, c.pid);
        EXPECT_EQ(windows[0].process, QString::fromUtf8(c.process));
    }
}

TEST(WindowProbe, TitleDecodesOnlyTheReturnedCountAndClassNamesAreCut)
{
    ScriptedDesktop desktop;
    desktop.windows = {topLevel(1, 10, "Document - Editor"), topLevel(2, 10, ""), topLevel(3, 10, "x")};
    desktop.windows[0].textCount = 8;
    desktop.windows[0].className = QString(200, QLatin1Char('c'));
    desktop.failCall(DesktopCall::WindowText, QStringLiteral("3"));

    EXPECT_EQ(windowTitle(desktop, 1), QStringLiteral("Document"));
    EXPECT_EQ(windowTitle(desktop, 2), QString());
    EXPECT_EQ(desktop.callCount(DesktopCall::WindowText), 1);  // a zero length reads no text
    EXPECT_EQ(windowTitle(desktop, 3), QString());
    EXPECT_EQ(windowClassName(desktop, 1), QString(127, QLatin1Char('c')));
    EXPECT_EQ(windowClassName(desktop, 99), QString());
}
