#include "controller/capture_pipeline.h"

#include "controller_fixture.h"
#include "evidence/evidence_run.h"

#include <chrono>

using namespace controllertest;
using namespace std::chrono_literals;

namespace {

using session::Severity;

class CaptureTest : public ControllerTest {
protected:
    void SetUp() override
    {
        controller = makeController(testDescriptor());
        ASSERT_EQ(begin(*controller), QString());
        // What the start itself wrote is not looked at here.
        firstSeq = readEvents(controller->run()->folder()).size();
    }
    // A desktop of `owners` windows, each of its own process with an image path.
    monitor::SystemSnapshot snapshot(int owners = 2)
    {
        monitor::SystemSnapshot s;
        s.time = loop.wallNow();
        for (int i = 0; i < owners; ++i) {
            const auto pid = static_cast<std::uint32_t>(100 + i);
            monitor::WindowInfo window;
            window.handle = 0x1000 + i;
            window.pid = pid;
            window.process = QStringLiteral("app%1").arg(i);
            window.title = QStringLiteral("Window %1").arg(i);
            window.foreground = i == 0;
            s.windows.push_back(window);
            s.processes.push_back({pid, 1, QStringLiteral("app%1").arg(i), QStringLiteral("/opt/app%1/bin").arg(i)});
        }
        return s;
    }
    session::MonitorEventRecord event(const char* kind, Severity severity, bool wantsCapture = true)
    {
        return session::newMonitorEvent(QString::fromLatin1(kind), severity, base::Json{{"process", "app0"}},
                                         std::nullopt, wantsCapture);
    }
    std::int64_t capture(session::MonitorEventRecord e, const monitor::SystemSnapshot& s)
    {
        base::Future<std::int64_t> capturing = controller::captureWithEvent(*controller, std::move(e), s);
        EXPECT_TRUE(loop.runUntilComplete(capturing));
        EXPECT_FALSE(capturing.hasError()) << base::errorMessage(capturing.error()).toStdString();
        return capturing.hasError() ? -1 : capturing.result();
    }
    // The events written since the start, without the start's own.
    std::vector<base::Json> written()
    {
        std::vector<base::Json> all = readEvents(controller->run()->folder());
        return std::vector<base::Json>(all.begin() + static_cast<std::ptrdiff_t>(firstSeq), all.end());
    }
    const base::Json* find(const std::vector<base::Json>& events, const char* kind, std::int64_t forSeq = -1)
    {
        for (const base::Json& e : events)
            if (e["kind"] == kind && (forSeq < 0 || (e.contains("for") && e["for"] == forSeq)))
                return &e;
        return nullptr;
    }
    base::Json fileJson(const base::Json& entry)
    {
        return base::parseJson(readFile(QDir(controller->run()->folder()).filePath(base::jsonText(entry["path"]))));
    }

    std::unique_ptr<controller::SessionController> controller;
    std::size_t firstSeq = 0;
};

TEST_F(CaptureTest, FlagGetsSnapshotScreenshotAndFollowUp)
{
    const std::int64_t captures = controller->counters().captures;
    const std::int64_t seq = capture(event("window_focus", Severity::Flag), snapshot());
    std::vector<base::Json> events = written();
    const base::Json* flag = find(events, "window_focus");
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ((*flag)["seq"], seq);
    ASSERT_EQ((*flag)["files"].size(), 2u);
    const QString snapPath = base::jsonText((*flag)["files"][0]["path"]);
    EXPECT_TRUE(snapPath.startsWith(QStringLiteral("files/snapshots/"))) << snapPath.toStdString();
    EXPECT_TRUE(snapPath.endsWith(QStringLiteral("-window_focus.json")));
    const base::Json snap = fileJson((*flag)["files"][0]);
    ASSERT_EQ(snap["processes"].size(), 2u);
    EXPECT_EQ(snap["processes"][0]["signature"], "valid");
    EXPECT_EQ(snap["processes"][0]["publisher"], "Maker Inc.");
    const QString shotPath = base::jsonText((*flag)["files"][1]["path"]);
    EXPECT_TRUE(shotPath.endsWith(QStringLiteral("-window_focus-at.jpg"))) << shotPath.toStdString();
    EXPECT_TRUE(readFile(QDir(controller->run()->folder()).filePath(shotPath)).startsWith("\xFF\xD8"));
    EXPECT_EQ(controller->counters().captures, captures + 1);
    EXPECT_EQ(find(events, "capture_skipped"), nullptr);
    EXPECT_EQ(find(events, "evidence_budget"), nullptr);  // still "full"

    // Three seconds later the follow-up shot.
    EXPECT_EQ(controller->pendingTimerCount(), 1u);
    loop.advance(3s);
    ASSERT_TRUE(loop.runUntil([&] { return find(written(), "capture_after", seq) != nullptr; }));
    events = written();
    const base::Json* after = find(events, "capture_after", seq);
    ASSERT_EQ((*after)["files"].size(), 1u);
    EXPECT_TRUE(base::jsonText((*after)["files"][0]["path"]).endsWith(QStringLiteral("-window_focus-after.jpg")));
    EXPECT_EQ(controller->counters().captures, captures + 1);
}

TEST_F(CaptureTest, BatchTakesOneScreenshotForTheFirstFlag)
{
    const int grabs = screen.grabs;
    std::vector<session::MonitorEventRecord> batch = {event("clipboard", Severity::Context),
                                                       event("window_focus", Severity::Flag),
                                                       event("context_note", Severity::Info, false)};
    base::Future<void> logging = controller::logEventsWithCapture(*controller, batch, snapshot());
    ASSERT_TRUE(loop.runUntilComplete(logging));
    ASSERT_FALSE(logging.hasError()) << base::errorMessage(logging.error()).toStdString();
    EXPECT_EQ(screen.grabs, grabs + 1);
    const std::vector<base::Json> events = written();
    const base::Json* flag = find(events, "window_focus");
    const base::Json* info = find(events, "clipboard");
    ASSERT_NE(flag, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ((*info)["captureWith"], (*flag)["seq"]);
    EXPECT_FALSE(info->contains("files"));
    EXPECT_FALSE(find(events, "context_note")->contains("captureWith"));
}

TEST_F(CaptureTest, ShortfallsAreEventsOfTheirOwn)
{
    // Two failed grabs: the event is written, with the failure named.
    screen.failFor = 2;
    const std::int64_t failed = controller->counters().failed;
    base::Future<std::int64_t> capturing =
        controller::captureWithEvent(*controller, event("window_focus", Severity::Flag), snapshot());
    ASSERT_TRUE(loop.advanceUntilComplete(capturing));
    const std::int64_t seq = capturing.result();
    std::vector<base::Json> events = written();
    const base::Json* failure = find(events, "capture_failed", seq);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ((*failure)["which"], "at");
    EXPECT_EQ((*failure)["error"], "std::bad_alloc");
    EXPECT_EQ(controller->counters().failed, failed + 1);

    // The per-minute limit used up: "rate_limit", although the tier allows a shot.
    std::int64_t lastSeq = seq;
    for (int i = 0; i < 8 && !find(written(), "capture_skipped", lastSeq); ++i)
        lastSeq = capture(event("window_focus", Severity::Flag), snapshot());
    events = written();
    const base::Json* skipped = find(events, "capture_skipped", lastSeq);
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ((*skipped)["reason"], "rate_limit");
    EXPECT_EQ((*skipped)["limitPerMinute"], 6);
}

TEST_F(CaptureTest, SnapshotsReferEarlierProcessLists)
{
    const monitor::SystemSnapshot desktop = snapshot();
    capture(event("window_focus", Severity::Flag), desktop);
    // An info event of the same process list points at the full file.
    const std::int64_t infoSeq = capture(event("clipboard", Severity::Info), desktop);
    std::vector<base::Json> events = written();
    const base::Json* info = find(events, "clipboard");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ((*info)["seq"], infoSeq);
    const base::Json snap = fileJson((*info)["files"][0]);
    EXPECT_FALSE(snap.contains("processes"));
    EXPECT_EQ(snap["processCount"], 2);
    EXPECT_EQ(snap["processesFrom"], find(events, "window_focus")->at("files")[0]["path"]);
    EXPECT_EQ(controller->captureState().processRefs.size(), 1u);

    // Signatures are asked once per image, and of at most 20 window owners.
    const std::size_t asked = signatureAsks.size();
    EXPECT_EQ(asked, 2u);
    capture(event("window_focus", Severity::Flag), snapshot(30));
    EXPECT_EQ(signatureAsks.size(), 20u);
}

}  // namespace
