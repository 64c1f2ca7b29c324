#include "monitor/desktop_probe.h"
#include "monitor/snapshot_json.h"
#include "monitor/window_probe.h"
#include "platform/desktop_api.h"
#include "support/manual_loop.h"
#include "support/x_server.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>

using namespace monitor;
using namespace std::chrono_literals;

namespace {

// One x11-test-client child: "ready" once its windows are shown.
class TestClient {
public:
    explicit TestClient(const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(VQ_TOOLS_DIR "/x11-test-client"), arguments);
        EXPECT_TRUE(m_process.waitForStarted(60000));
        EXPECT_EQ(readLine(), "ready");
    }
    ~TestClient()
    {
        if (m_process.state() == QProcess::Running) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
        m_process.waitForFinished(5000);
    }

    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_process.processId()); }

    void command(const QByteArray& line)
    {
        m_process.write(line + '\n');
        EXPECT_EQ(readLine(), "ok") << line.toStdString();
    }

private:
    QByteArray readLine()
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!m_process.canReadLine() && std::chrono::steady_clock::now() < deadline)
            m_process.waitForReadyRead(100);
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

const WindowInfo* windowOf(const SystemSnapshot& snapshot, std::uint32_t pid, const QString& title = {})
{
    for (const WindowInfo& window : snapshot.windows) {
        if (window.pid == pid && (title.isEmpty() || window.title == title))
            return &window;
    }
    return nullptr;
}

// The test clients' windows only: the window manager keeps small windows of its own.
std::vector<WindowInfo> clientWindows(const SystemSnapshot& snapshot, std::initializer_list<std::uint32_t> pids)
{
    std::vector<WindowInfo> windows;
    for (const WindowInfo& window : snapshot.windows) {
        if (std::find(pids.begin(), pids.end(), window.pid) != pids.end())
            windows.push_back(window);
    }
    return windows;
}

class DesktopSnapshotX11 : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_session.error().isEmpty()) << m_session.error().toStdString();
        m_api = platform::createDesktopApi();
        m_probe = std::make_unique<DesktopProbe>(*m_api);
    }

    // Waits (really) for the window manager to catch up with what a client asked.
    SystemSnapshot snapshotWhen(const std::function<bool(const SystemSnapshot&)>& done)
    {
        SystemSnapshot snapshot = takeSnapshot(*m_probe);
        for (int i = 0; i < 200 && !done(snapshot); ++i) {
            QThread::msleep(25);
            snapshot = takeSnapshot(*m_probe);
        }
        return snapshot;
    }

    testsupport::ManualLoop m_loop;
    testsupport::XServer m_session;
    std::unique_ptr<platform::DesktopApi> m_api;
    std::unique_ptr<DesktopProbe> m_probe;
};

}  // namespace

TEST_F(DesktopSnapshotX11, OwnerComesFromTheServerNotFromTheClaimedPid)
{
    TestClient liar({"--title", "Claims the probe", "--net-wm-pid", QString::number(::getpid())});
    TestClient other({"--title", "Claims another", "--net-wm-pid", "1"});
    const SystemSnapshot snapshot = snapshotWhen([&](const SystemSnapshot& s) { return windowOf(s, other.pid()); });
    const WindowInfo* window = windowOf(snapshot, liar.pid());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, QStringLiteral("Claims the probe"));
    EXPECT_EQ(window->process, QStringLiteral("x11-test-client"));
    ASSERT_TRUE(windowOf(snapshot, other.pid()));
    EXPECT_FALSE(windowOf(snapshot, 1));
    EXPECT_EQ(snapshot.monitors, 2);
    EXPECT_FALSE(snapshot.remoteSession);
    EXPECT_EQ(snapshot.inputDesktop, QStringLiteral("Default"));
    EXPECT_FALSE(snapshotToJson(snapshot).contains("inputDesktop"));
}

TEST_F(DesktopSnapshotX11, TitleIsTheCurrentNameAndTheLegacyOneOnlyWhereThatIsEmpty)
{
    struct Case {
        QStringList arguments;
        QString title;
    };
    const std::vector<Case> cases = {
        {{"--title", "Current name", "--legacy-title", "Legacy name"}, "Current name"},
        {{"--title", "", "--legacy-title", "Legacy for an empty one"}, "Legacy for an empty one"},
        {{"--no-net-wm-name", "--legacy-title", "Legacy alone"}, "Legacy alone"},
        {{"--title", "Current alone", "--legacy-title", ""}, "Current alone"},
    };
    std::vector<std::unique_ptr<TestClient>> clients;
    for (const Case& row : cases)
        clients.push_back(std::make_unique<TestClient>(row.arguments));
    // One fresh probe reads every window's names in its first snapshot.
    DesktopProbe probe(*m_api);
    const SystemSnapshot snapshot = takeSnapshot(probe);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const WindowInfo* window = windowOf(snapshot, clients[i]->pid());
        ASSERT_TRUE(window) << cases[i].title.toStdString();
        EXPECT_EQ(window->title, cases[i].title);
    }
}

TEST_F(DesktopSnapshotX11, WindowsAreTopmostFirstAndTheActiveOneIsForeground)
{
    TestClient first({"--title", "First"});
    TestClient second({"--title", "Second"});
    SystemSnapshot snapshot = snapshotWhen([&](const SystemSnapshot& s) {
        const WindowInfo* top = windowOf(s, second.pid());
        return top && top->foreground;
    });
    std::vector<WindowInfo> windows = clientWindows(snapshot, {first.pid(), second.pid()});
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].pid, second.pid());
    EXPECT_TRUE(windows[0].foreground);
    EXPECT_EQ(windows[1].pid, first.pid());
    EXPECT_FALSE(windows[1].foreground);
    EXPECT_GE(windows[0].width, 320);
    EXPECT_GE(windows[0].height, 200);

    first.command("raise");
    snapshot = snapshotWhen([&](const SystemSnapshot& s) {
        // Raising and focusing reach the server as separate changes: wait for both.
        const auto order = clientWindows(s, {first.pid(), second.pid()});
        return !order.empty() && order[0].pid == first.pid() && order[0].foreground;
    });
    windows = clientWindows(snapshot, {first.pid(), second.pid()});
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].pid, first.pid());
    EXPECT_TRUE(windows[0].foreground);
    EXPECT_EQ(windows[1].pid, second.pid());

    first.command("title Renamed \xC3\xA9t\xC3\xA9");
    snapshot = snapshotWhen([&](const SystemSnapshot& s) { return windowOf(s, first.pid(), QStringLiteral("Renamed été")); });
    EXPECT_TRUE(windowOf(snapshot, first.pid(), QStringLiteral("Renamed été")));
}

TEST_F(DesktopSnapshotX11, OtherDesktopIsLeftOutIconifiedIsListedAboveIsTopmost)
{
    TestClient elsewhere({"--title", "Elsewhere", "--desktop", "1"});
    TestClient iconified({"--title", "Iconified", "--iconify"});
    TestClient above({"--title", "Above", "--above"});
    TestClient plain({"--title", "Plain"});
    const SystemSnapshot snapshot = snapshotWhen([&](const SystemSnapshot& s) {
        return windowOf(s, plain.pid()) && windowOf(s, above.pid()) && windowOf(s, iconified.pid());
    });
    EXPECT_FALSE(windowOf(snapshot, elsewhere.pid()));
    ASSERT_TRUE(windowOf(snapshot, iconified.pid()));
    ASSERT_TRUE(windowOf(snapshot, above.pid()));
    EXPECT_TRUE(windowOf(snapshot, above.pid())->topmost);
    EXPECT_FALSE(windowOf(snapshot, plain.pid())->topmost);
    const auto order = clientWindows(snapshot, {iconified.pid(), above.pid(), plain.pid()});
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order[0].pid, above.pid());  // kept above the newer window
}

TEST_F(DesktopSnapshotX11, ClipboardOwnerAndSequence)
{
    const std::uint32_t before = takeSnapshot(*m_probe).clipboardSequence;
    EXPECT_EQ(takeSnapshot(*m_probe).clipboardOwner, std::nullopt);
    TestClient owner({"--title", "Copier", "--own-clipboard"});
    SystemSnapshot snapshot = takeSnapshot(*m_probe);
    EXPECT_EQ(snapshot.clipboardOwner, QStringLiteral("x11-test-client"));
    EXPECT_EQ(snapshot.clipboardSequence, before + 1);
    owner.command("clipboard");
    owner.command("clipboard");
    EXPECT_EQ(takeSnapshot(*m_probe).clipboardSequence, before + 3);
}

TEST_F(DesktopSnapshotX11, IdleDropsAfterAKeyPressAndTheSaverIsADesktop)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    QThread::msleep(300);
    const std::uint32_t idleBefore = takeSnapshot(*m_probe).idleMs;
    EXPECT_GE(idleBefore, 250u);
    const KeyCode key = XKeysymToKeycode(display, 0xffe1);  // Shift_L
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    XSync(display, False);
    EXPECT_LT(takeSnapshot(*m_probe).idleMs, idleBefore);

    XSetScreenSaver(display, 600, 0, DontPreferBlanking, AllowExposures);
    XForceScreenSaver(display, ScreenSaverActive);
    XSync(display, False);
    const SystemSnapshot saver = takeSnapshot(*m_probe);
    EXPECT_EQ(saver.inputDesktop, QStringLiteral("Screen-saver"));
    EXPECT_EQ(snapshotToJson(saver)["inputDesktop"], "Screen-saver");
    XForceScreenSaver(display, ScreenSaverReset);
    XSync(display, False);
    EXPECT_EQ(takeSnapshot(*m_probe).inputDesktop, QStringLiteral("Default"));
    XCloseDisplay(display);
}

namespace {

// Passes every call through, and lets a client destroy its windows right after
// the probe has listed them.
class ListThenDestroy final : public platform::DesktopApi {
public:
    ListThenDestroy(platform::DesktopApi& inner, TestClient& client)
        : m_inner(inner)
        , m_client(client)
    {
    }
    bool enumWindows(platform::WindowEnumProc proc, std::intptr_t parameter) override
    {
        const bool listed = m_inner.enumWindows(proc, parameter);
        m_client.command("destroy");
        return listed;
    }
    bool enumChildWindows(platform::WindowHandle p, platform::WindowEnumProc f, std::intptr_t a) override { return m_inner.enumChildWindows(p, f, a); }
    platform::WindowHandle foregroundWindow() override { return m_inner.foregroundWindow(); }
    bool isWindowVisible(platform::WindowHandle w) override { return m_inner.isWindowVisible(w); }
    std::int32_t windowAttribute(platform::WindowHandle w, std::uint32_t a, void* v, std::uint32_t s) override { return m_inner.windowAttribute(w, a, v, s); }
    bool windowRect(platform::WindowHandle w, platform::WindowRect* r) override { return m_inner.windowRect(w, r); }
    std::uint32_t windowThreadProcessId(platform::WindowHandle w, std::uint32_t* p) override { return m_inner.windowThreadProcessId(w, p); }
    bool windowDisplayAffinity(platform::WindowHandle w, std::uint32_t* a) override { return m_inner.windowDisplayAffinity(w, a); }
    std::intptr_t windowLong(platform::WindowHandle w, int i) override { return m_inner.windowLong(w, i); }
    int windowTextLength(platform::WindowHandle w) override { return m_inner.windowTextLength(w); }
    int windowText(platform::WindowHandle w, char16_t* b, int m) override { return m_inner.windowText(w, b, m); }
    int className(platform::WindowHandle w, char16_t* b, int m) override { return m_inner.className(w, b, m); }
    bool lastInputInfo(platform::LastInputInfo* i) override { return m_inner.lastInputInfo(i); }
    std::uint32_t tickCount() override { return m_inner.tickCount(); }
    platform::WindowHandle clipboardOwner() override { return m_inner.clipboardOwner(); }
    std::uint32_t clipboardSequenceNumber() override { return m_inner.clipboardSequenceNumber(); }
    platform::NativeHandle openInputDesktop(std::uint32_t f, bool i, std::uint32_t a) override { return m_inner.openInputDesktop(f, i, a); }
    bool userObjectInformation(platform::NativeHandle o, int i, void* b, std::uint32_t l, std::uint32_t* n) override { return m_inner.userObjectInformation(o, i, b, l, n); }
    bool closeDesktop(platform::NativeHandle d) override { return m_inner.closeDesktop(d); }
    int systemMetrics(int i) override { return m_inner.systemMetrics(i); }
    platform::NativeHandle createToolhelpSnapshot(std::uint32_t f, std::uint32_t p) override { return m_inner.createToolhelpSnapshot(f, p); }
    bool process32First(platform::NativeHandle s, platform::ProcessEntry* e) override { return m_inner.process32First(s, e); }
    bool process32Next(platform::NativeHandle s, platform::ProcessEntry* e) override { return m_inner.process32Next(s, e); }
    bool closeHandle(platform::NativeHandle h) override { return m_inner.closeHandle(h); }
    platform::NativeHandle openProcess(std::uint32_t a, bool i, std::uint32_t p) override { return m_inner.openProcess(a, i, p); }
    bool queryFullProcessImageName(platform::NativeHandle p, std::uint32_t f, char16_t* b, std::uint32_t* s) override { return m_inner.queryFullProcessImageName(p, f, b, s); }
    std::uint32_t fileVersionInfoSize(const char16_t* p, std::uint32_t* h) override { return m_inner.fileVersionInfoSize(p, h); }
    bool fileVersionInfo(const char16_t* p, std::uint32_t h, std::uint32_t l, void* d) override { return m_inner.fileVersionInfo(p, h, l, d); }
    bool verQueryValue(const void* b, const char16_t* s, const void** v, std::uint32_t* l) override { return m_inner.verQueryValue(b, s, v, l); }
    std::uint32_t currentProcessId() override { return m_inner.currentProcessId(); }

private:
    platform::DesktopApi& m_inner;
    TestClient& m_client;
};

}  // namespace

TEST_F(DesktopSnapshotX11, WindowDestroyedAfterListingIsLeftOut)
{
    TestClient survivor({"--title", "Survivor"});
    TestClient doomed({"--title", "Doomed", "--windows", "3"});
    snapshotWhen([&](const SystemSnapshot& s) { return windowOf(s, doomed.pid()) && windowOf(s, survivor.pid()); });

    ListThenDestroy api(*m_api, doomed);
    DesktopProbe probe(api);
    const std::vector<WindowInfo> windows = enumerateWindows(probe, {});
    for (const WindowInfo& window : windows)
        EXPECT_NE(window.pid, doomed.pid()) << window.title.toStdString();
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.pid == survivor.pid(); }));
    EXPECT_TRUE(windowOf(takeSnapshot(*m_probe), survivor.pid()));  // the probe's connection lives on
}

TEST(DesktopSnapshotX11WithoutWindowManager, ListsTheRootsMappedChildrenTopmostFirst)
{
    testsupport::ManualLoop loop;
    testsupport::XServer session(testsupport::XServer::WindowManager::Absent);
    ASSERT_TRUE(session.error().isEmpty()) << session.error().toStdString();
    TestClient lower({"--title", "Lower"});
    TestClient upper({"--title", "Upper"});
    const auto api = platform::createDesktopApi();
    DesktopProbe probe(*api);
    const SystemSnapshot snapshot = takeSnapshot(probe);
    const std::vector<WindowInfo> windows = clientWindows(snapshot, {lower.pid(), upper.pid()});
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].title, QStringLiteral("Upper"));
    EXPECT_EQ(windows[1].title, QStringLiteral("Lower"));
    EXPECT_EQ(windows[0].process, QStringLiteral("x11-test-client"));
    EXPECT_EQ(windows[0].width, 320);
    EXPECT_FALSE(windows[0].foreground);  // no manager names an active window
}
