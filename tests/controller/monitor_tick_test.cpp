#include "controller/monitor_tick.h"

#include "controller_fixture.h"
#include "evidence/evidence_run.h"
#include "monitor/catalogue_matching.h"

#include <algorithm>
#include <chrono>

using namespace controllertest;
using namespace std::chrono_literals;

namespace {

class MonitorTickTest : public ControllerTest {
protected:
    // A session with the real tick and heartbeat steps and a scripted browser.
    std::unique_ptr<controller::SessionController> start(session::SessionDescriptor descriptor = testDescriptor())
    {
        controller::SessionServices s = services();
        s.monitors.tickStep = {};
        s.monitors.heartbeatStep = {};
        // The host's tick clock runs 7 s behind the loop's monotonic clock.
        s.monitors.keyboard.tickNow = [this] {
            return base::Future<std::optional<std::int64_t>>::ready(hostTick());
        };
        s.monitors.keyboard.takeKeyboardTicks = [this] {
            return base::Future<std::vector<std::int64_t>>::ready(std::exchange(hostKeyDowns, {}));
        };
        s.monitors.browserUrl = [this](std::uint64_t handle) {
            browserAsks.push_back(handle);
            if (browserSilent)
                return base::Completer<std::optional<QString>>().future();
            return base::Future<std::optional<QString>>::ready(browserAddress);
        };
        auto controller = std::make_unique<controller::SessionController>(
            descriptor, session::CandidateIdentity(QStringLiteral("Ada Lovelace"), QStringLiteral("s-17")),
            monitor::loadCatalogue(), std::move(s));
        EXPECT_EQ(begin(*controller), QString());
        return controller;
    }
    void tick(controller::SessionController& c, std::chrono::microseconds gap, bool checkWatchdog = false)
    {
        base::Future<void> ticking = controller::monitorTick(c, loop.wallNow(), gap, checkWatchdog);
        ASSERT_TRUE(loop.runUntilComplete(ticking));
        ASSERT_FALSE(ticking.hasError()) << base::errorMessage(ticking.error()).toStdString();
    }
    std::vector<base::Json> eventsOf(controller::SessionController& c, const char* kind)
    {
        std::vector<base::Json> found;
        for (const base::Json& event : readEvents(c.run()->folder()))
            if (event["kind"] == kind)
                found.push_back(event);
        return found;
    }
    monitor::SystemSnapshot browserSnapshot(const controller::SessionController& c, const QString& title)
    {
        monitor::SystemSnapshot snapshot;
        monitor::WindowInfo window;
        window.handle = 0x51;
        window.pid = 90;
        window.process = *c.catalogue().browsers.begin();
        window.title = title;
        window.foreground = true;
        snapshot.windows.push_back(window);
        return snapshot;
    }
    std::optional<QString> addressAfter(controller::SessionController& c, const QString& title)
    {
        base::Future<monitor::SystemSnapshot> attaching = controller::attachBrowserAddress(c, browserSnapshot(c, title));
        EXPECT_TRUE(loop.advanceUntilComplete(attaching));
        return attaching.result().windows.front().url;
    }

    std::int64_t hostTick() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(loop.now().time_since_epoch()).count() - 7000;
    }

    std::vector<std::int64_t> hostKeyDowns;
    std::vector<std::uint64_t> browserAsks;
    std::optional<QString> browserAddress = QStringLiteral("https://exam.example.org/q/1");
    bool browserSilent = false;
};

TEST_F(MonitorTickTest, GapsAreWrittenAboveFiveSeconds)
{
    auto c = start();
    const struct {
        std::chrono::microseconds gap;
        const char* severity;  // none: nothing written
        std::int64_t seconds;
    } cases[] = {{5'000'000us, nullptr, 0}, {5'000'001us, "context", 5}, {59'999'999us, "context", 59},
                 {60s, "flag", 60}};
    std::size_t written = 0;
    for (const auto& c2 : cases) {
        SCOPED_TRACE(c2.gap.count());
        tick(*c, c2.gap);
        const std::vector<base::Json> gaps = eventsOf(*c, "monitor_gap");
        if (!c2.severity) {
            EXPECT_EQ(gaps.size(), written);
            continue;
        }
        ASSERT_EQ(gaps.size(), ++written);
        EXPECT_EQ(gaps.back()["severity"], c2.severity);
        EXPECT_EQ(gaps.back()["seconds"], c2.seconds);
    }
    EXPECT_EQ(c->counters().gaps, 3);
}

TEST_F(MonitorTickTest, StoppedWatchdogIsReportedAndRestarted)
{
    auto c = start();
    ASSERT_EQ(c->watchdogPid(), 777);
    // A failing call is no stopped watchdog.
    guard.answerError(QStringLiteral("watchdogAlive"), QStringLiteral("gone"));
    tick(*c, 1s, true);
    EXPECT_TRUE(eventsOf(*c, "guard_stopped").empty());
    guard.answer(QStringLiteral("watchdogAlive"), QVariant(true));
    tick(*c, 1s, true);
    EXPECT_TRUE(eventsOf(*c, "guard_stopped").empty());

    guard.answer(QStringLiteral("watchdogAlive"), QVariant(false));
    guard.answer(QStringLiteral("startWatchdog"), QVariant(qint64(778)));
    tick(*c, 1s, true);
    std::vector<base::Json> stopped = eventsOf(*c, "guard_stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["severity"], "flag");
    EXPECT_EQ(stopped[0]["pid"], 777);
    EXPECT_EQ(c->watchdogPid(), 778);

    // A restart that fails leaves no watchdog to ask.
    guard.answer(QStringLiteral("startWatchdog"), QVariant());
    tick(*c, 1s, true);
    stopped = eventsOf(*c, "guard_stopped");
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_EQ(stopped[1]["pid"], 778);
    EXPECT_EQ(c->watchdogPid(), std::nullopt);
}

TEST_F(MonitorTickTest, BrowserAddressIsCachedPerWindowAndTitle)
{
    auto c = start();
    EXPECT_EQ(addressAfter(*c, QStringLiteral("Quiz")), browserAddress);
    loop.advance(10s);
    EXPECT_EQ(addressAfter(*c, QStringLiteral("Quiz")), browserAddress);
    EXPECT_EQ(browserAsks.size(), 1u);
    EXPECT_EQ(browserAsks[0], 0x51u);

    browserAddress = QStringLiteral("https://exam.example.org/q/2");
    EXPECT_EQ(addressAfter(*c, QStringLiteral("Quiz 2")), browserAddress);
    EXPECT_EQ(browserAsks.size(), 2u);
    loop.advance(15s);
    EXPECT_EQ(addressAfter(*c, QStringLiteral("Quiz 2")), browserAddress);
    EXPECT_EQ(browserAsks.size(), 3u);

    // A browser that does not answer within 1.5 s gives no address, and that is kept.
    browserSilent = true;
    const base::MonotonicTime asked = loop.now();
    EXPECT_EQ(addressAfter(*c, QStringLiteral("Quiz 3")), std::nullopt);
    EXPECT_EQ(loop.now() - asked, 1500ms);
    EXPECT_EQ(addressAfter(*c, QStringLiteral("Quiz 3")), std::nullopt);
    EXPECT_EQ(browserAsks.size(), 4u);

    // Windows of other programs are not asked about.
    monitor::SystemSnapshot other = browserSnapshot(*c, QStringLiteral("Notes"));
    other.windows[0].process = QStringLiteral("notes-app-that-is-no-browser");
    base::Future<monitor::SystemSnapshot> attaching = controller::attachBrowserAddress(*c, other);
    ASSERT_TRUE(loop.runUntilComplete(attaching));
    EXPECT_EQ(attaching.result().windows.front().url, std::nullopt);
    EXPECT_EQ(browserAsks.size(), 4u);
}

TEST_F(MonitorTickTest, HeartbeatCountsTicksAndKeyPresses)
{
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.relayUrl = QStringLiteral("https://relay.example.org/");
    descriptor.relayWriteToken = QStringLiteral("token");
    auto c = start(descriptor);
    loop.advance(30s);
    // Two keys go down now and a second later, on the host's clock; the ticks
    // take them over in wall-clock milliseconds.
    hostKeyDowns = {hostTick(), hostTick() + 1000};
    const std::int64_t wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(loop.wallNow().time_since_epoch()).count();
    loop.advance(3s);
    ASSERT_EQ(c->keyPressTicks().size(), 2u);
    EXPECT_LE(std::abs(c->keyPressTicks().front() - wallMs), 1000);
    EXPECT_EQ(c->keyPressTicks().back() - c->keyPressTicks().front(), 1000);
    loop.advance(27s);
    // The heartbeat ends with the fingerprint for the relay.
    const auto fingerprints = [this] {
        return std::count_if(liveQueue->items.begin(), liveQueue->items.end(),
                             [](const auto& item) { return item.first == QStringLiteral("fingerprint"); });
    };
    ASSERT_TRUE(loop.runUntil([&] { return fingerprints() >= 1; }));
    std::vector<base::Json> beats = eventsOf(*c, "heartbeat");
    ASSERT_EQ(beats.size(), 1u);
    // The tick due at the same virtual moment as the heartbeat may come after it.
    const std::int64_t first = beats[0]["ticks"].get<std::int64_t>();
    EXPECT_GE(first, 59);
    EXPECT_LE(first, 60);
    EXPECT_EQ(beats[0]["keyPresses"], 2);
    EXPECT_EQ(beats[0]["captures"], 0);
    EXPECT_EQ(c->ticks(), 60 - first);

    // The next minute counts again from nothing; the presses are older than a minute.
    loop.advance(60s);
    ASSERT_TRUE(loop.runUntil([&] { return fingerprints() >= 2; }));
    beats = eventsOf(*c, "heartbeat");
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(first + beats[1]["ticks"].get<std::int64_t>() + c->ticks(), 120);
    EXPECT_EQ(beats[1]["keyPresses"], 0);
    finish(*c);
}

}  // namespace
