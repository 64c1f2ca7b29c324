#include "monitor/desktop_probe.h"

#include "monitor/input_probes.h"
#include "support/manual_loop.h"
#include "support/scripted_desktop.h"

#include <gtest/gtest.h>

#include <new>

using namespace monitor;
using namespace std::chrono_literals;
using testsupport::DesktopCall;
using testsupport::ScriptedDesktop;
using testsupport::ScriptedWindow;

namespace {

ScriptedWindow windowOf(platform::WindowHandle handle, std::uint32_t pid)
{
    ScriptedWindow window;
    window.handle = handle;
    window.pid = pid;
    window.title = QStringLiteral("w%1").arg(handle);
    return window;
}

// Two programs with windows, the clipboard owned by the first.
void fillScene(ScriptedDesktop& desktop)
{
    desktop.processes = {{10, 1, QStringLiteral("chrome.exe"), QStringLiteral("C:\\chrome.exe")},
                         {20, 1, QStringLiteral("notepad.exe"), QStringLiteral("C:\\notepad.exe")}};
    desktop.windows = {windowOf(1, 10), windowOf(2, 20)};
    desktop.foreground = 1;
    desktop.clipboardOwnerWindow = 2;
    desktop.clipboardSequence = 77;
    desktop.metrics = {{platform::kMetricMonitors, 2}, {platform::kMetricRemoteSession, 1}};
    desktop.tick = 5000;
    desktop.lastInputTick = 4000;
}

class DesktopProbeTest : public testing::Test {
protected:
    testsupport::ManualLoop loop;
    ScriptedDesktop desktop;
};

}  // namespace

TEST_F(DesktopProbeTest, SnapshotReadsEveryProbeInOrder)
{
    fillScene(desktop);
    DesktopProbe probe(desktop);
    desktop.clearLog();
    const SystemSnapshot snapshot = takeSnapshot(probe);

    ASSERT_EQ(snapshot.windows.size(), 2u);
    EXPECT_EQ(snapshot.windows[0].process, QStringLiteral("chrome.exe"));
    EXPECT_TRUE(snapshot.windows[0].foreground);
    EXPECT_EQ(snapshot.processes.size(), 2u);
    EXPECT_EQ(snapshot.monitors, 2);
    EXPECT_TRUE(snapshot.remoteSession);
    EXPECT_EQ(snapshot.clipboardSequence, 77u);
    EXPECT_EQ(snapshot.clipboardOwner, QStringLiteral("notepad.exe"));
    EXPECT_EQ(snapshot.idleMs, 1000u);
    EXPECT_EQ(snapshot.inputDesktop, QStringLiteral("Default"));
    EXPECT_EQ(snapshot.monotonic, loop.now());
    EXPECT_EQ(desktop.openHandles(), 0);

    // Processes, then windows, then the session-wide readings.
    std::vector<DesktopCall> order;
    for (const auto& [call, argument] : desktop.callLog()) {
        if (order.empty() || order.back() != call)
            order.push_back(call);
    }
    const auto position = [&order](DesktopCall call) {
        return std::find(order.begin(), order.end(), call) - order.begin();
    };
    EXPECT_LT(position(DesktopCall::CreateToolhelpSnapshot), position(DesktopCall::EnumWindows));
    EXPECT_LT(position(DesktopCall::EnumWindows), position(DesktopCall::SystemMetrics));
    EXPECT_LT(position(DesktopCall::SystemMetrics), position(DesktopCall::ClipboardSequenceNumber));
    EXPECT_LT(position(DesktopCall::ClipboardSequenceNumber), position(DesktopCall::ClipboardOwner));
    EXPECT_LT(position(DesktopCall::ClipboardOwner), position(DesktopCall::LastInputInfo));
    EXPECT_LT(position(DesktopCall::LastInputInfo), position(DesktopCall::OpenInputDesktop));
}

TEST_F(DesktopProbeTest, ProcessListIsReusedWithinItsLifetime)
{
    fillScene(desktop);
    DesktopProbe probe(desktop);
    takeSnapshot(probe);
    EXPECT_EQ(desktop.callCount(DesktopCall::CreateToolhelpSnapshot), 1);
    takeSnapshot(probe);
    EXPECT_EQ(desktop.callCount(DesktopCall::CreateToolhelpSnapshot), 2);  // zero lifetime: always fresh

    probe.setProcessCacheLifetime(3s);
    loop.advance(1s);
    const SystemSnapshot reused = takeSnapshot(probe);
    EXPECT_EQ(desktop.callCount(DesktopCall::CreateToolhelpSnapshot), 2);
    EXPECT_EQ(reused.processes.size(), 2u);
    loop.advance(1s);
    EXPECT_FALSE(listProcesses(probe).first);
    loop.advance(1s);
    EXPECT_TRUE(listProcesses(probe).first);  // 3 s old: no longer shorter than the lifetime
    EXPECT_TRUE(listProcesses(probe, true).first);
}

TEST_F(DesktopProbeTest, UnlistedWindowOwnerForcesOneFreshList)
{
    fillScene(desktop);
    DesktopProbe probe(desktop);
    probe.setProcessCacheLifetime(3s);
    takeSnapshot(probe);

    // A program started after the cached list, and a window whose owner is unknown.
    desktop.processes.push_back({30, 1, QStringLiteral("discord.exe"), QStringLiteral("C:\\discord.exe")});
    desktop.windows.push_back(windowOf(3, 30));
    desktop.windows.push_back(windowOf(4, 0));
    desktop.clearLog();
    loop.advance(1s);
    SystemSnapshot snapshot = takeSnapshot(probe);
    EXPECT_EQ(desktop.callCount(DesktopCall::CreateToolhelpSnapshot), 1);
    EXPECT_EQ(desktop.callCount(DesktopCall::EnumWindows), 2);
    EXPECT_EQ(snapshot.processes.size(), 3u);
    EXPECT_EQ(snapshot.windows[2].process, QStringLiteral("discord.exe"));
    EXPECT_EQ(snapshot.windows[3].process, QString());

    // Still missing after the fresh list: no second retry.
    desktop.windows.push_back(windowOf(5, 99));
    desktop.clearLog();
    loop.advance(1s);
    snapshot = takeSnapshot(probe);
    EXPECT_EQ(desktop.callCount(DesktopCall::CreateToolhelpSnapshot), 1);
    EXPECT_EQ(desktop.callCount(DesktopCall::EnumWindows), 2);
    EXPECT_EQ(snapshot.windows.back().process, QString());

    // Pid 0 alone does not force a list.
    desktop.windows.pop_back();
    desktop.clearLog();
    loop.advance(1s);
    takeSnapshot(probe);
    EXPECT_EQ(desktop.callCount(DesktopCall::CreateToolhelpSnapshot), 0);
}

TEST_F(DesktopProbeTest, ImagePathCacheIsPrunedOnFreshListsOnly)
{
    fillScene(desktop);
    DesktopProbe probe(desktop);
    probe.setProcessCacheLifetime(3s);
    listProcesses(probe);
    EXPECT_EQ(probe.imagePathCache().size(), 2u);
    desktop.processes.pop_back();
    listProcesses(probe);  // from the cache
    EXPECT_EQ(probe.imagePathCache().size(), 2u);
    listProcesses(probe, true);
    EXPECT_EQ(probe.imagePathCache().size(), 1u);
    EXPECT_TRUE(probe.imagePathCache().count(10));
}

TEST_F(DesktopProbeTest, IdleTimeSurvivesTheTickWrap)
{
    desktop.lastInputTick = 0xFFFFFF00u;
    desktop.tick = 0x100;
    EXPECT_EQ(idleMilliseconds(desktop), 512u);
    desktop.failCall(DesktopCall::LastInputInfo);
    EXPECT_EQ(idleMilliseconds(desktop), 0u);
}

TEST_F(DesktopProbeTest, ClipboardOwnerFallsBackToTheImagePath)
{
    fillScene(desktop);
    DesktopProbe probe(desktop);
    const ProcessNames names{{10, QStringLiteral("chrome.exe")}};
    const struct {
        platform::WindowHandle owner;
        std::uint32_t pid;
        std::optional<QString> path;
        std::optional<QString> program;
    } cases[] = {
        {0, 0, std::nullopt, std::nullopt},
        {1, 0, std::nullopt, std::nullopt},
        {1, 10, std::nullopt, QStringLiteral("chrome.exe")},
        {1, 20, QStringLiteral("C:\\Program Files\\Tool\\Sync.EXE"), QStringLiteral("sync.exe")},
        {1, 20, QStringLiteral("/usr/bin/KDEConnectd"), QStringLiteral("kdeconnectd")},
        {1, 20, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        desktop.clipboardOwnerWindow = c.owner;
        desktop.windows[0].pid = c.pid;
        desktop.processes[1].path = c.path;
        EXPECT_EQ(clipboardOwnerProgram(probe, names), c.program);
    }
}

TEST_F(DesktopProbeTest, InputDesktopNameAndItsFailures)
{
    EXPECT_EQ(inputDesktopName(desktop), QStringLiteral("Default"));
    desktop.desktopName = QStringLiteral("Kiosk");
    EXPECT_EQ(inputDesktopName(desktop), QStringLiteral("Kiosk"));
    desktop.failCall(DesktopCall::OpenInputDesktop, std::nullopt, ScriptedDesktop::Times::Once);
    EXPECT_EQ(inputDesktopName(desktop), std::nullopt);
    desktop.failCall(DesktopCall::UserObjectInformation, std::nullopt, ScriptedDesktop::Times::Once);
    EXPECT_EQ(inputDesktopName(desktop), std::nullopt);
    EXPECT_EQ(desktop.callCount(DesktopCall::CloseDesktop), 3);
    EXPECT_EQ(desktop.openHandles(), 0);
}

TEST_F(DesktopProbeTest, FailedAllocationReachesTheCallerWithEveryHandleClosed)
{
    fillScene(desktop);
    desktop.processes[1].path = QStringLiteral("C:\\renamed.exe");
    desktop.versionFiles[QStringLiteral("C:\\renamed.exe")] = {
        {platform::versionText(u"\\StringFileInfo\\040904b0\\OriginalFilename", u"discord.exe")}};
    DesktopProbe counting(desktop);
    desktop.clearLog();
    takeSnapshot(counting);
    int calls = 0;
    for (const auto& [call, argument] : desktop.callLog())
        calls += call != DesktopCall::CloseHandle && call != DesktopCall::CloseDesktop;

    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        DesktopProbe probe(desktop);
        desktop.throwBadAllocAtCall(n);
        EXPECT_THROW(takeSnapshot(probe), std::bad_alloc);
        EXPECT_EQ(desktop.openHandles(), 0);
    }
    desktop.throwBadAllocAtCall(0);
    DesktopProbe probe(desktop);
    EXPECT_EQ(takeSnapshot(probe).processes[1].name, QStringLiteral("discord.exe"));
}
