#include "monitor/capture_budget.h"

#include "monitor/follow_up_shot.h"
#include "session/serial_task_queue.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace monitor;
using namespace std::chrono_literals;
using session::MonitorEventRecord;
using session::Severity;

namespace {

session::SessionDescriptor descriptorOf(std::optional<std::int64_t> minutes, std::optional<const char*> opensAt = {},
                                        std::optional<const char*> closesAt = {})
{
    session::SessionDescriptor d;
    d.sessionId = QStringLiteral("exam-1");
    d.durationMinutes = minutes;
    if (opensAt)
        d.opensAt = QString::fromLatin1(*opensAt);
    if (closesAt)
        d.closesAt = QString::fromLatin1(*closesAt);
    return d;
}

std::string describe(const CaptureTier& tier)
{
    const auto number = [](const std::optional<int>& value) {
        return value ? std::to_string(*value) : std::string("none");
    };
    return tier.name.toStdString() + ' ' + number(tier.width) + '/' + std::to_string(tier.quality)
           + (tier.slim ? " slim" : "") + " after " + number(tier.followUpWidth) + '/'
           + std::to_string(tier.followUpQuality);
}

MonitorEventRecord eventOf(const char* kind, Severity severity, base::Json data = base::Json::object())
{
    return session::newMonitorEvent(QString::fromLatin1(kind), severity, std::move(data),
                                     base::WallTime(std::chrono::seconds(1'798'000'000)));
}

}  // namespace

TEST(CaptureBudget, TiersFollowTheSpendingRatioAndTheLimit)
{
    constexpr double kWhole = kEvidenceBudget;
    const struct {
        std::int64_t cost;
        double allowance;
        Severity severity;
        const char* tier;
    } cases[] = {
        {0, kWhole * 0.3, Severity::Context, "full 1600/60 after 1024/50"},
        {0, kWhole * 0.3, Severity::Flag, "full 1600/60 after 1024/50"},
        {3'999, 10'000, Severity::Context, "full 1600/60 after 1024/50"},
        {4'000, 10'000, Severity::Flag, "reduced 1280/55 after 800/45"},
        {7'499, 10'000, Severity::Context, "reduced 1280/55 after 800/45"},
        {7'500, 10'000, Severity::Flag, "minimal 1024/50 after none/45"},
        {7'500, 10'000, Severity::Context, "minimal none/50 after none/45"},
        {9'999, 10'000, Severity::Info, "minimal none/50 after none/45"},
        {10'000, 10'000, Severity::Flag, "paced 800/45 slim after none/45"},
        {10'000, 10'000, Severity::Context, "paced none/50 slim after none/45"},
        {14'680'063, kWhole, Severity::Context, "minimal none/50 after none/45"},   // still by the ratio
        {14'680'063, kWhole * 0.5, Severity::Flag, "paced 800/45 slim after none/45"},
        {14'680'064, kWhole, Severity::Flag, "limit 800/45 slim after none/45"},
        {14'680'064, kWhole, Severity::Context, "limit none/50 slim after none/45"},
        {15'000'000, kWhole, Severity::Flag, "limit 800/45 slim after none/45"},
        {15'000'000, kWhole, Severity::Context, "limit none/50 slim after none/45"},
        {15'707'668, kWhole, Severity::Flag, "limit 800/45 slim after none/45"},    // below 107 %
        {15'707'669, kWhole, Severity::Flag, "limit none/50 slim after none/45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cost);
        EXPECT_EQ(describe(captureTierFor(c.cost, c.allowance, c.severity)), c.tier);
    }
}

TEST(CaptureBudget, AllowanceGrowsOverThePlannedLength)
{
    testsupport::ManualLoop loop;
    CaptureBudget budget(descriptorOf(60));
    EXPECT_DOUBLE_EQ(budget.budgetAllowance(), 14'680'064 * 0.3);   // not started yet
    budget.setStartedAt(loop.now());
    EXPECT_EQ(budget.selectCaptureTier(0, Severity::Context).name, QStringLiteral("full"));

    const struct {
        std::chrono::milliseconds advance;
        double allowance;
    } steps[] = {
        {0ms, 14'680'064 * 0.3},
        {999ms, 14'680'064 * 0.3},                     // whole seconds only
        {30min - 999ms, 9'542'041.6},
        {30min, 14'680'064.0},
        {2h, 14'680'064.0},                             // past the planned end: the whole budget
    };
    for (const auto& step : steps) {
        loop.advance(step.advance);
        SCOPED_TRACE(step.allowance);
        EXPECT_NEAR(budget.budgetAllowance(), step.allowance, 1e-6);
    }
}

TEST(CaptureBudget, SessionLengthComesFromDurationOrWindow)
{
    const struct {
        std::optional<std::int64_t> minutes;
        std::optional<const char*> opensAt;
        std::optional<const char*> closesAt;
        std::chrono::seconds length;
    } cases[] = {
        {90, "2026-05-04T09:00:00Z", "2026-05-04T10:00:00Z", 90min},
        {0, "2026-05-04T09:00:00Z", "2026-05-04T11:30:00Z", 150min},
        {-5, "2026-05-04T09:00:00+02:00", "2026-05-04T08:00:00Z", 60min},
        {std::nullopt, "2026-05-04T09:00:00", "2026-05-04T09:45:00", 45min},   // local times
        {std::nullopt, std::nullopt, std::nullopt, 3h},
        {std::nullopt, "2026-05-04T09:00:00Z", "2026-05-04T09:00:00Z", 3h},
        {std::nullopt, "2026-05-04T10:00:00Z", "2026-05-04T09:00:00Z", 3h},
        {std::nullopt, "soon", "2026-05-04T09:00:00Z", 3h},
        {std::nullopt, "2026-05-04T09:00:00Z", std::nullopt, 3h},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opensAt.value_or("-"));
        EXPECT_EQ(sessionLength(descriptorOf(c.minutes, c.opensAt, c.closesAt)), c.length);
    }
}

TEST(CaptureBudget, ScreenshotSlotsAreLimitedPerMinute)
{
    testsupport::ManualLoop loop;
    CaptureBudget budget(descriptorOf(60));
    ASSERT_EQ(budget.screenshotsPerMinute(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(budget.takeScreenshotSlot()) << i;
        loop.advance(1s);
    }
    EXPECT_FALSE(budget.takeScreenshotSlot());
    loop.advance(54s);   // the first slot is exactly 60 s old: still counted
    EXPECT_FALSE(budget.takeScreenshotSlot());
    loop.advance(1ms);
    EXPECT_TRUE(budget.takeScreenshotSlot());
    EXPECT_FALSE(budget.takeScreenshotSlot());

    session::SessionDescriptor none = descriptorOf(60);
    none.maxScreenshotsPerMinute = 0;
    CaptureBudget never(none);
    EXPECT_FALSE(never.takeScreenshotSlot());
    loop.advance(10min);
    EXPECT_FALSE(never.takeScreenshotSlot());
}

TEST(CaptureBudget, ClipRateDropsWithTheSpending)
{
    testsupport::ManualLoop loop;
    CaptureBudget budget(descriptorOf(60));
    budget.setStartedAt(loop.now());
    // At the start the allowance is 4,404,019.2 bytes, three quarters of it 3,303,014.4.
    const struct {
        std::int64_t cost;
        bool flagged;
        int rate;
    } early[] = {
        {0, false, 16000},
        {3'303'014, false, 16000},
        {3'303'015, false, 8000},
        {14'680'063, true, 16000},
        {14'680'064, true, 8000},
    };
    for (const auto& c : early) {
        SCOPED_TRACE(c.cost);
        EXPECT_EQ(budget.clipSampleRate(c.cost, c.flagged), c.rate);
    }
    loop.advance(2h);
    // The whole budget is allowed now; three quarters of it are 11,010,048 bytes.
    EXPECT_EQ(budget.clipSampleRate(11'010'047, false), 16000);
    EXPECT_EQ(budget.clipSampleRate(11'010'048, false), 8000);
    EXPECT_EQ(budget.clipSampleRate(13'212'058, false), 8000);   // 90 % of the budget
    EXPECT_EQ(budget.clipSampleRate(13'212'058, true), 16000);
}

TEST(CaptureBudget, AiCandidatesAreOutsideFocusChangesFlaggedInTheMode)
{
    const struct {
        MonitorEventRecord event;
        bool candidate;
    } cases[] = {
        {eventOf("focus_change", Severity::Context, {{"outsideAllowed", true}}), true},
        {eventOf("focus_change", Severity::Context, {{"outsideAllowed", true}, {"notFlaggedInMode", false}}), true},
        {eventOf("focus_change", Severity::Context, {{"outsideAllowed", true}, {"notFlaggedInMode", true}}), false},
        {eventOf("focus_change", Severity::Context, {{"examPage", true}}), false},
        {eventOf("focus_change", Severity::Context, {{"outsideAllowed", "true"}}), false},
        {eventOf("flagged_app", Severity::Flag, {{"outsideAllowed", true}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(base::compactJson(c.event.data));
        EXPECT_EQ(isAiCandidate(c.event), c.candidate);
    }
}

TEST(CaptureBudget, WithExtraDataCopiesAndMerges)
{
    MonitorEventRecord event = eventOf("flagged_app", Severity::Flag, {{"a", 1}, {"captureWith", 2}});
    event.wantsCapture = true;
    const MonitorEventRecord copy = withExtraData(event, {{"captureWith", 7}, {"b", "x"}});
    EXPECT_EQ(base::compactJson(copy.data), R"({"a":1,"captureWith":7,"b":"x"})");
    EXPECT_EQ(copy.kind, event.kind);
    EXPECT_EQ(copy.severity, event.severity);
    EXPECT_EQ(copy.t, event.t);
    EXPECT_TRUE(copy.wantsCapture);
    EXPECT_EQ(base::compactJson(event.data), R"({"a":1,"captureWith":2})");
}

TEST(CaptureBudget, ProcessListSignatureIgnoresOrder)
{
    SystemSnapshot first;
    first.processes = {{300, 1, QStringLiteral("zoom.exe"), std::nullopt},
                       {12, 1, QStringLiteral("chrome.exe"), QStringLiteral("/c")},
                       {4, 0, QStringLiteral("init"), std::nullopt}};
    SystemSnapshot second = first;
    std::reverse(second.processes.begin(), second.processes.end());
    EXPECT_EQ(processListSignature(first, false), QStringLiteral("false|12:chrome.exe,300:zoom.exe,4:init"));
    EXPECT_EQ(processListSignature(second, false), processListSignature(first, false));
    EXPECT_EQ(processListSignature(first, true), QStringLiteral("true|12:chrome.exe,300:zoom.exe,4:init"));
    EXPECT_EQ(processListSignature(SystemSnapshot{}, true), QStringLiteral("true|"));
}

TEST(CaptureBudget, SortingBySeverityPutsFlagsFirst)
{
    std::vector<MonitorEventRecord> events = {
        eventOf("focus_change", Severity::Context), eventOf("flagged_app", Severity::Flag),
        eventOf("clipboard_background", Severity::Context), eventOf("hidden_window", Severity::Flag)};
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return compareSeverity(a, b) < 0; });
    std::vector<QString> kinds;
    for (const auto& e : events)
        kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<QString>{QStringLiteral("flagged_app"), QStringLiteral("hidden_window"),
                                           QStringLiteral("focus_change"), QStringLiteral("clipboard_background")}));
    EXPECT_EQ(compareSeverity(events[0], events[1]), 0);
}

TEST(CaptureBudget, FollowUpShotIsQueuedThreeSecondsLater)
{
    testsupport::ManualLoop loop;
    session::SerialTaskQueue queue([](const QString&) { return base::Future<void>::ready(); });
    PendingTimers timers;
    struct Call {
        std::int64_t seq;
        QString kind;
        int width;
        int quality;
    };
    std::vector<Call> calls;
    const auto capture = [&calls](std::int64_t seq, QString kind, int width, int quality) {
        calls.push_back({seq, kind, width, quality});
        return base::Future<void>::ready();
    };
    const auto queueStep = [&queue](session::SerialTaskQueue::TaskFactory step) { queue.runSerially(std::move(step)); };

    const CaptureTier full = captureTierFor(0, kEvidenceBudget, Severity::Flag);
    const CaptureTier minimal = captureTierFor(9'000, 10'000, Severity::Flag);
    EXPECT_FALSE(scheduleFollowUpShot(timers, minimal, 3, QStringLiteral("flagged_app"), queueStep, capture));
    EXPECT_TRUE(timers.isEmpty());

    ASSERT_TRUE(scheduleFollowUpShot(timers, full, 7, QStringLiteral("flagged_app"), queueStep, capture));
    EXPECT_EQ(timers.size(), 1u);
    loop.advance(2999ms);
    loop.runUntilIdle();
    EXPECT_TRUE(calls.empty());
    loop.advance(1ms);
    loop.runUntilIdle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].seq, 7);
    EXPECT_EQ(calls[0].kind, QStringLiteral("flagged_app"));
    EXPECT_EQ(calls[0].width, 1024);
    EXPECT_EQ(calls[0].quality, 50);
    EXPECT_TRUE(timers.isEmpty());

    // The end of the session stops what is still pending.
    const CaptureTier reduced = captureTierFor(5'000, 10'000, Severity::Context);
    ASSERT_TRUE(scheduleFollowUpShot(timers, reduced, 8, QStringLiteral("focus_change"), queueStep, capture));
    timers.stopAll();
    loop.advance(10s);
    loop.runUntilIdle();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}
