#include "controller/session_controller.h"

#include "controller_fixture.h"
#include "core/data_folders.h"
#include "core/file_digest.h"
#include "evidence/evidence_run.h"

#include "base/async.h"

#include <QFileInfo>

using namespace controllertest;
using namespace std::chrono_literals;
using base::Json;

namespace {

Json keysOf(const Json& object)
{
    Json keys = Json::array();
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

const Json* findEvent(const std::vector<Json>& events, const char* kind)
{
    for (const Json& event : events) {
        if (event["kind"] == kind)
            return &event;
    }
    return nullptr;
}

TEST_F(ControllerTest, StartsTicksAndEndsInOrder)
{
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.examUrl = QStringLiteral("https://exam.example.org/chem/start");
    auto controller = makeController(descriptor);
    ASSERT_EQ(begin(*controller), QString());

    // The start: run folder, lock, run record, watchdog, start event.
    ASSERT_EQ(runFolders().size(), 1);
    const QString runFolder = QDir(workDir).filePath(runFolders().front());
    EXPECT_TRUE(QFileInfo::exists(QDir(runFolder).filePath(QStringLiteral("meta.json"))));
    EXPECT_TRUE(QFileInfo::exists(runFolder + QStringLiteral(".lock")));
    EXPECT_TRUE(controller->isRunning());
    EXPECT_EQ(controller->watchdogPid(), 777);
    ASSERT_FALSE(guard.calls().empty());
    EXPECT_EQ(guard.calls().front().method, QStringLiteral("startWatchdog"));
    EXPECT_EQ(guard.calls().front().arguments.value(QStringLiteral("markerDir")).toString(), runFolder);
    core::RunRegistry records = registry();
    const Json runs = core::runsOf(records, descriptor.sessionId);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["run"], runFolders().front().toStdString());
    EXPECT_EQ(runs[0]["studentId"], "s-17");

    const std::vector<Json> started = readEvents(runFolder);
    ASSERT_FALSE(started.empty());
    const Json& start = started.front();
    EXPECT_EQ(start["kind"], "session_start");
    EXPECT_EQ(keysOf(start).dump(),
              R"(["kind","severity","t","rulesVersion","monitors","firmware","previousRuns","resume","watchdog",)"
              R"("build","device","clock","files","meta","seq","prev","hash"])");
    EXPECT_EQ(start["firmware"].dump(), R"(["Maker Inc.","Laptop 9","Firmware Co."])");
    EXPECT_EQ(start["watchdog"], true);
    EXPECT_EQ(start["monitors"], 1);
    EXPECT_EQ(start["build"]["official"], true);
    EXPECT_EQ(start["clock"]["timeZone"], "Europe/Paris");
    ASSERT_EQ(start["files"].size(), 1u);
    EXPECT_EQ(start["files"][0]["path"], "files/snapshots/start.json");
    EXPECT_EQ(openedUrls, std::vector<QString>{*descriptor.examUrl});
    const Json* exam = findEvent(started, "exam_started");
    ASSERT_NE(exam, nullptr);
    EXPECT_EQ((*exam)["opened"], true);
    EXPECT_EQ((*exam)["accessCodeShown"], false);
    EXPECT_NE(findEvent(started, "mic_status"), nullptr);

    // Ticks: every second, the watchdog asked every fifth; a heartbeat each minute.
    loop.advance(5s);
    ASSERT_EQ(tickSteps.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(std::get<1>(tickSteps[i]), 1'000'000);
        EXPECT_EQ(std::get<2>(tickSteps[i]), i == 4) << i;
    }
    loop.advance(55s);
    EXPECT_EQ(controller->ticks(), 60);
    EXPECT_EQ(heartbeats, 1);

    // The end, in order.
    const std::optional<QString> package = finish(*controller);
    ASSERT_TRUE(package.has_value());
    EXPECT_TRUE(QFileInfo::exists(*package));
    EXPECT_TRUE(package->startsWith(outputFolders.front()));
    EXPECT_FALSE(controller->usedFallbackFolder());
    EXPECT_FALSE(controller->isRunning());
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_EQ(sealed[0].problems, QStringList());
    EXPECT_FALSE(sealed[0].cleanExitPresent);
    EXPECT_EQ(sealed[0].publicKeyBase64, QString::fromLatin1(kExaminerKey));
    const std::vector<QString> kinds = kindsOf(sealed[0].events);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], QStringLiteral("summary"));
    EXPECT_EQ(kinds.back(), QStringLiteral("session_end"));
    const Json& summary = sealed[0].events[sealed[0].events.size() - 2];
    EXPECT_EQ(keysOf(summary).dump(),
              R"(["kind","severity","t","flags","aiEnabled","aiJudgments","captures","skipped","failed","gaps",)"
              R"("micEnabled","speechSegments","keyboardEvents","seq","prev","hash"])");
    EXPECT_FALSE(QFileInfo::exists(runFolder));
    EXPECT_FALSE(QFileInfo::exists(runFolder + QStringLiteral(".lock")));
    EXPECT_TRUE(liveClients.empty());

    records = registry();
    const Json ended = core::runsOf(records, descriptor.sessionId);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["interrupted"], false);
    EXPECT_EQ(ended[0]["seal"], controller->packageFingerprint().toStdString());
    EXPECT_EQ(controller->packageFingerprint(), core::packageFingerprintHere(*package));

    // No more ticks, and a second end answers the package.
    const std::size_t ticksAtEnd = tickSteps.size();
    loop.advance(10s);
    EXPECT_EQ(tickSteps.size(), ticksAtEnd);
    EXPECT_EQ(finish(*controller), package);
}

TEST_F(ControllerTest, FinishTwiceSharesOneEnd)
{
    auto controller = makeController(testDescriptor());
    ASSERT_EQ(begin(*controller), QString());
    base::Future<std::optional<QString>> first = controller->finishSession();
    base::Future<std::optional<QString>> second = controller->finishSession();
    EXPECT_TRUE(controller->isEnding());
    controller->onMonitorTimer();
    EXPECT_EQ(controller->ticks(), 0);
    ASSERT_TRUE(loop.advanceUntilComplete(second));
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(first.result(), second.result());
    EXPECT_EQ(sealed.size(), 1u);
}

TEST_F(ControllerTest, RefusesARetakeWithoutWritingAnything)
{
    core::RunRegistry records = registry();
    core::registerRun(records, QStringLiteral("chem-final"), QStringLiteral("earlier-run"),
                      QStringLiteral("2026-12-20T08:00:00.000Z"), QStringLiteral("s-17"));
    core::recordRunEnd(records, QStringLiteral("chem-final"), QStringLiteral("earlier-run"), false);
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.resumeAllowed = 3;
    auto controller = makeController(descriptor);
    base::Future<void> starting = controller->beginSession();
    ASSERT_TRUE(loop.runUntilComplete(starting));
    ASSERT_TRUE(starting.hasError());
    try {
        std::rethrow_exception(starting.error());
    } catch (const controller::ContinuationRequired& refused) {
        EXPECT_EQ(refused.reason(), QStringLiteral("retake"));
    } catch (...) {
        ADD_FAILURE() << "not a continuation failure: " << base::errorMessage(starting.error()).toStdString();
    }
    EXPECT_TRUE(runFolders().isEmpty());
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(guard.calls().empty());
}

TEST_F(ControllerTest, RelayStatusLiveItemsAndFinalProgress)
{
    core::RunRegistry records = registry();
    core::registerRun(records, QStringLiteral("chem-final"), QStringLiteral("earlier-run"),
                      QStringLiteral("2026-12-26T06:00:00.000Z"), QStringLiteral("s-17"));
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.relayUrl = QStringLiteral("https://relay.example.org:8443/r");
    descriptor.relayWriteToken = QStringLiteral("token");
    descriptor.resumeAllowed = 2;
    auto controller = makeController(descriptor);
    ASSERT_EQ(begin(*controller), QString());
    const QString runFolder = controller->run()->folder();
    const Json* status = nullptr;
    const std::vector<Json> events = readEvents(runFolder);
    status = findEvent(events, "relay_status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ((*status)["host"], "relay.example.org");
    EXPECT_EQ(events.front()["previousRuns"].size(), 1u);

    // The restart goes to the examiner as a live item.
    ASSERT_FALSE(liveQueue->items.empty());
    EXPECT_EQ(liveQueue->items.front().first, QStringLiteral("item"));
    EXPECT_EQ(liveQueue->items.front().second["event"]["live"], "restarted");
    EXPECT_EQ(liveQueue->items.front().second["event"]["previousRuns"], 1);

    // The heartbeat's fingerprint names the last record.
    loop.advance(60s);
    ASSERT_EQ(liveQueue->items.back().first, QStringLiteral("fingerprint"));
    EXPECT_EQ(liveQueue->items.back().second["seq"], controller->run()->log().chain().seq - 1);
    EXPECT_EQ(liveQueue->items.back().second["head"], controller->run()->log().chain().prev.toStdString());

    liveQueue->counts = {3, 2, true};
    EXPECT_EQ(controller->pendingLiveItems(), 6);
    const std::optional<QString> package = finish(*controller);
    ASSERT_TRUE(package.has_value());
    const Json& summary = sealed[0].events[sealed[0].events.size() - 2];
    EXPECT_EQ(summary["relayPendingAtEnd"], 6);
    EXPECT_GE(liveQueue->stops, 1);
    // The session's client and the end's own, which posts the final state.
    ASSERT_EQ(liveClients.size(), 2u);
    ASSERT_EQ(liveClients[1]->progress.size(), 1u);
    EXPECT_TRUE(liveClients[1]->progress[0].end);
    EXPECT_EQ(liveClients[1]->progress[0].fingerprint, controller->packageFingerprint());
    EXPECT_EQ(liveClients[1]->progress[0].seq, static_cast<std::int64_t>(sealed[0].events.size()) - 1);
    EXPECT_EQ(liveClients[1]->closes, 1);
}

TEST_F(ControllerTest, FinalProgressThatHangsIsGivenUpAfterTwentySeconds)
{
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.relayUrl = QStringLiteral("http://127.0.0.1:8080/");
    descriptor.relayWriteToken = QStringLiteral("token");
    auto controller = makeController(descriptor);
    ASSERT_EQ(begin(*controller), QString());
    holdNewClientsProgress = true;
    const base::MonotonicTime began = loop.now();
    base::Future<std::optional<QString>> ending = controller->finishSession();
    ASSERT_TRUE(loop.advanceUntilComplete(ending));
    EXPECT_FALSE(ending.hasError());
    ASSERT_EQ(liveClients.size(), 2u);
    EXPECT_EQ(liveClients[1]->progress.size(), 1u);
    EXPECT_EQ(liveClients[1]->closes, 1);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(loop.now() - began), 20s);
}

TEST_F(ControllerTest, RelayAddressNotAllowedIsRecorded)
{
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.relayUrl = QStringLiteral("http://relay.example.org/");
    descriptor.relayWriteToken = QStringLiteral("token");
    auto controller = makeController(descriptor);
    ASSERT_EQ(begin(*controller), QString());
    const std::vector<Json> events = readEvents(controller->run()->folder());
    const Json* error = findEvent(events, "relay_error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ((*error)["what"], "url_not_allowed");
    EXPECT_EQ((*error)["url"], "http://relay.example.org/");
    EXPECT_EQ(controller->relayQueue(), nullptr);
    EXPECT_TRUE(liveClients.empty());
}

TEST_F(ControllerTest, VirtualMachineFirmwareIsFlagged)
{
    machine->firmware[platform::FirmwareValue::SystemProductName] = QStringLiteral("VirtualBox");
    auto controller = makeController(testDescriptor());
    ASSERT_EQ(begin(*controller), QString());
    const std::vector<Json> events = readEvents(controller->run()->folder());
    const Json* flagged = findEvent(events, "virtual_machine");
    ASSERT_NE(flagged, nullptr);
    EXPECT_EQ((*flagged)["severity"], "flag");
    EXPECT_EQ((*flagged)["firmware"], "VirtualBox");
}

TEST_F(ControllerTest, ExamPageOpenedOnlyForWebAddresses)
{
    const struct {
        const char* url;
        bool opened;
    } cases[] = {{"ftp://exam.example.org/", false}, {"http://exam.example.org/a", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        openedUrls.clear();
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.examUrl = QString::fromLatin1(c.url);
        auto controller = makeController(descriptor);
        EXPECT_TRUE(controller->openExamPage() == c.opened);
        EXPECT_EQ(openedUrls.size(), c.opened ? 1u : 0u);
    }
}

TEST_F(ControllerTest, DeadlineEndsTheSessionAndOpensThePackageScreen)
{
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.durationMinutes = 2;
    auto controller = makeController(descriptor);
    int packageScreens = 0;
    controller->setPackageScreenOpener([&] { ++packageScreens; });
    ASSERT_EQ(begin(*controller), QString());
    ASSERT_TRUE(controller->deadline().has_value());
    loop.advance(119s);
    EXPECT_TRUE(controller->isRunning());
    loop.advance(1s);
    ASSERT_TRUE(loop.runUntil([&] { return packageScreens == 1; }));
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(controller->packageFile().has_value());
}

TEST_F(ControllerTest, EveryFolderFailingKeepsTheRunForRecovery)
{
    sealFailure = base::FileSystemError(QStringLiteral("open"), QStringLiteral("target"), QStringLiteral("read-only"));
    auto controller = makeController(testDescriptor());
    ASSERT_EQ(begin(*controller), QString());
    const QString runFolder = controller->run()->folder();
    EXPECT_EQ(finish(*controller), std::nullopt);
    EXPECT_TRUE(controller->lastError().contains(QStringLiteral("read-only")));
    EXPECT_TRUE(QFileInfo::exists(QDir(runFolder).filePath(QStringLiteral("manifest.json"))));
    EXPECT_FALSE(QFileInfo::exists(runFolder + QStringLiteral(".lock")));
    core::RunRegistry records = registry();
    EXPECT_FALSE(core::runsOf(records, QStringLiteral("chem-final"))[0].contains("endedAt"));
}

TEST_F(ControllerTest, FailedStepAfterTheRunOpenedLeavesTheFolder)
{
    auto s = services();
    s.evidence.buildAttestation = [] {
        return base::Future<base::Json>::failed(std::make_exception_ptr(base::Error(QStringLiteral("build unreadable"))));
    };
    controller::SessionController controller(testDescriptor(), session::CandidateIdentity(QStringLiteral("A"), QStringLiteral("s")),
                                             monitor::loadCatalogue(), s);
    EXPECT_EQ(begin(controller), QStringLiteral("build unreadable"));
    EXPECT_EQ(runFolders().size(), 1);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(ControllerTest, FailedSnapshotUndoesTheRunningStart)
{
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.relayUrl = QStringLiteral("https://relay.example.org/");
    descriptor.relayWriteToken = QStringLiteral("token");
    auto controller = makeController(descriptor);
    desktop.throwBadAllocAtCall(1);
    EXPECT_NE(begin(*controller), QString());
    EXPECT_FALSE(controller->isRunning());
    EXPECT_EQ(liveQueue->stops, 1);
    ASSERT_EQ(liveClients.size(), 1u);
    EXPECT_EQ(liveClients[0]->closes, 1);
    EXPECT_EQ(loop.pendingTimers(), 0u);
    EXPECT_EQ(runFolders().size(), 1);
    loop.advance(std::chrono::seconds(5));
    EXPECT_TRUE(tickSteps.empty());
}

TEST_F(ControllerTest, LiveItemsAreDeliveredThroughTheSessionClient)
{
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.relayUrl = QStringLiteral("https://relay.example.org/");
    descriptor.relayWriteToken = QStringLiteral("token");
    auto controller = makeController(descriptor);
    ASSERT_EQ(begin(*controller), QString());
    ASSERT_TRUE(deliver);
    ASSERT_EQ(liveClients.size(), 1u);

    base::Future<void> fingerprint = deliver(QStringLiteral("fingerprint"), Json{{"seq", 4}, {"head", "abc"}});
    ASSERT_TRUE(fingerprint.isReady());
    ASSERT_EQ(liveClients[0]->progress.size(), 1u);
    EXPECT_EQ(liveClients[0]->progress[0].seq, 4);
    EXPECT_EQ(liveClients[0]->progress[0].head, QStringLiteral("abc"));
    EXPECT_FALSE(liveClients[0]->progress[0].end);

    base::Future<void> item = deliver(QStringLiteral("item"),
                                      Json{{"event", {{"kind", "flagged_window"}, {"seq", 7}}},
                                           {"files", {"files/s/7.json", "files/s/7.wav", "files/s/7-at.jpg"}}});
    ASSERT_TRUE(item.isReady());
    ASSERT_EQ(liveClients[0]->sentItems.size(), 1u);
    EXPECT_EQ(liveClients[0]->sentItems[0].event["seq"], 7);
    EXPECT_EQ(liveClients[0]->sentItems[0].runFolder, controller->run()->folder());
    EXPECT_EQ(liveClients[0]->sentItems[0].files,
              (QStringList{QStringLiteral("files/s/7-at.jpg"), QStringLiteral("files/s/7.wav"),
                           QStringLiteral("files/s/7.json")}));
    finish(*controller);
}

TEST_F(ControllerTest, FinalProgressGetsWhatTheQueueWaitLeft)
{
    const struct {
        std::chrono::seconds delivery;
        std::chrono::seconds endTakes;
    } cases[] = {{18s, 23s}, {3s, 20s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delivery.count());
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.relayUrl = QStringLiteral("https://relay.example.org/");
        descriptor.relayWriteToken = QStringLiteral("token");
        auto controller = makeController(descriptor);
        ASSERT_EQ(begin(*controller), QString());
        holdNewClientsProgress = true;
        liveQueue->delivery = base::delay(c.delivery);
        const base::MonotonicTime began = loop.now();
        base::Future<std::optional<QString>> ending = controller->finishSession();
        ASSERT_TRUE(loop.advanceUntilComplete(ending));
        EXPECT_FALSE(ending.hasError());
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(loop.now() - began), c.endTakes);
        holdNewClientsProgress = false;
        liveClients.clear();
    }
}

TEST_F(ControllerTest, HangingModelQuestionIsAbandonedAfterAMinute)
{
    auto controller = makeController(testDescriptor());
    ASSERT_EQ(begin(*controller), QString());
    controller->chainModelQuestion(base::Completer<void>().future());
    const base::MonotonicTime began = loop.now();
    base::Future<std::optional<QString>> ending = controller->finishSession();
    ASSERT_TRUE(loop.advanceUntilComplete(ending));
    EXPECT_TRUE(ending.result().has_value());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(loop.now() - began), 60s);
}

}  // namespace

namespace {

TEST_F(ControllerTest, InstallationCheckIsWrittenHalfAMinuteIn)
{
    const struct {
        std::optional<evidence::BuildCheckResult> result;
        bool written;
    } cases[] = {{evidence::BuildCheckResult{QString(64, QLatin1Char('a')), 3}, true}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        controller::SessionServices s = services();
        std::vector<QString> checkedFolders;
        s.evidence.installationCheck = [&](QString folder) {
            checkedFolders.push_back(folder);
            return base::Future<std::optional<evidence::BuildCheckResult>>::ready(c.result);
        };
        controller::SessionController controller(testDescriptor(),
                                                 session::CandidateIdentity(QStringLiteral("Ada"), QStringLiteral("s-1")),
                                                 monitor::loadCatalogue(), std::move(s));
        ASSERT_EQ(begin(controller), QString());
        loop.advance(29s);
        EXPECT_TRUE(checkedFolders.empty());
        loop.advance(1s);
        loop.runUntilIdle();
        ASSERT_EQ(checkedFolders.size(), 1u);
        EXPECT_EQ(checkedFolders[0], core::programFolder());
        const std::vector<Json> events = readEvents(controller.run()->folder());
        const Json* check = findEvent(events, "build_check");
        ASSERT_EQ(check != nullptr, c.written);
        if (check) {
            EXPECT_EQ((*check)["severity"], "info");
            EXPECT_EQ((*check)["data"], std::string(64, 'a'));
            EXPECT_TRUE((*check)["ms"].is_number_integer());
        }
        finish(controller);
    }
}

}  // namespace
