#include "controller/session_start_action.h"

#include "controller/session_controller.h"
#include "controller_fixture.h"
#include "evidence/evidence_run.h"
#include "session/request_codes.h"
#include "session/resume_store.h"
#include "support/short_codes.h"

#include <QFileInfo>

using namespace controllertest;
using testsupport::shortChecksumCode;

namespace {

class FakeJoin final : public controller::JoinContext {
public:
    std::optional<session::SessionDescriptor> loaded = testDescriptor();
    QString name = QStringLiteral(" Ada Lovelace ");
    QString studentId = QStringLiteral("s-17");
    bool busy = false;
    bool shown = true;
    bool started = false;
    std::vector<QString> failures;
    std::vector<controller::ContinuationPrompt> prompts;
    // What the dialog does: enter a valid code, or close without one.
    bool enterValidCode = false;
    bool closeOnStart = false;
    int views = 0;
    std::shared_ptr<controller::SessionController> lastController;

    std::optional<session::SessionDescriptor> descriptor() const override { return loaded; }
    QString nameText() const override { return name; }
    QString studentIdText() const override { return studentId; }
    bool isBusy() const override { return busy; }
    void setBusy(bool value) override { busy = value; }
    bool isShown() const override { return shown; }
    void setFailure(QString text) override { failures.push_back(text); }
    void setSessionStarted() override { started = true; }
    base::Future<bool> showContinuationDialog(controller::ContinuationPrompt prompt) override
    {
        prompts.push_back(prompt);
        if (!enterValidCode)
            return base::Future<bool>::ready(false);
        session::storeGrant(prompt.resumeFile, prompt.request, shortChecksumCode(prompt.request.requestId, 0), 0, prompt.seed);
        return base::Future<bool>::ready(true);
    }
    base::Future<void> showRunningSession(std::shared_ptr<controller::SessionController> controller) override
    {
        ++views;
        lastController = controller;
        return base::Future<void>::ready();
    }
};

class StartActionTest : public ControllerTest {
protected:
    controller::SessionStartServices startServices()
    {
        controller::SessionStartServices s;
        s.workDirectory = [this] { return base::Future<QString>::ready(workDir); };
        s.openRegistry = [this](const QString&) { return registry(); };
        s.makeController = [this](const session::SessionDescriptor& descriptor, const session::CandidateIdentity& candidate,
                                  const monitor::DetectionCatalogue& catalogue) {
            ++controllersMade;
            auto made = std::make_shared<controller::SessionController>(descriptor, candidate, catalogue, services());
            if (join->closeOnStart)
                join->shown = false;
            return made;
        };
        return s;
    }
    void run(controller::SessionStartServices s)
    {
        base::Future<void> action = controller::startSessionFromJoin(join, std::move(s));
        ASSERT_TRUE(loop.advanceUntilComplete(action));
        EXPECT_FALSE(action.hasError());
    }
    void finishEarlierRun()
    {
        core::RunRegistry records = registry();
        core::registerRun(records, QStringLiteral("chem-final"), QStringLiteral("earlier-run"),
                          QStringLiteral("2026-12-20T08:00:00.000Z"), QStringLiteral("s-17"));
        core::recordRunEnd(records, QStringLiteral("chem-final"), QStringLiteral("earlier-run"), false);
        join->loaded->resumeAllowed = 3;
    }

    std::shared_ptr<FakeJoin> join = std::make_shared<FakeJoin>();
    int controllersMade = 0;
};

TEST_F(StartActionTest, PressingTwiceStartsOneSession)
{
    base::Future<void> first = controller::startSessionFromJoin(join, startServices());
    base::Future<void> second = controller::startSessionFromJoin(join, startServices());
    ASSERT_TRUE(loop.advanceUntilComplete(first));
    ASSERT_TRUE(loop.advanceUntilComplete(second));
    EXPECT_EQ(controllersMade, 1);
    EXPECT_TRUE(join->started);
    EXPECT_EQ(join->views, 1);
    ASSERT_NE(join->lastController, nullptr);
    EXPECT_TRUE(join->lastController->isRunning());
    EXPECT_EQ(join->lastController->candidate().name, QStringLiteral("Ada Lovelace"));
    finish(*join->lastController);
}

TEST_F(StartActionTest, JoinRulesRefuseIncompleteForms)
{
    join->studentId = QStringLiteral("  ");
    run(startServices());
    join->studentId = QStringLiteral("s-17");
    join->loaded->accommodation = base::Json{{"studentId", "s-99"}};
    run(startServices());
    EXPECT_EQ(controllersMade, 0);
    EXPECT_FALSE(join->busy);
}

TEST_F(StartActionTest, ClosingDuringTheStartEndsTheSession)
{
    join->closeOnStart = true;
    run(startServices());
    EXPECT_EQ(controllersMade, 1);
    EXPECT_FALSE(join->started);
    EXPECT_EQ(sealed.size(), 1u);
}

TEST_F(StartActionTest, RetakeAsksForACodeAndStartsAfterIt)
{
    finishEarlierRun();
    join->enterValidCode = true;
    run(startServices());
    ASSERT_EQ(join->prompts.size(), 1u);
    EXPECT_EQ(join->prompts[0].reason, QStringLiteral("retake"));
    EXPECT_EQ(join->prompts[0].request.reason, QStringLiteral("retake"));
    EXPECT_TRUE(session::encodeRequestCode(join->prompts[0].request).startsWith(QStringLiteral("VARNOQUIN-REQ:")));
    EXPECT_TRUE(join->started);
    EXPECT_EQ(controllersMade, 2);
    const core::JsonStateFile resume = session::resumeFileIn(QFileInfo(workDir).path());
    const std::vector<session::ContinuationGrant> grants =
        session::readGrants(resume, QStringLiteral("chem-final"), QStringLiteral("s-17"));
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].usedByRun, join->lastController->run()->name());
    finish(*join->lastController);
}

TEST_F(StartActionTest, ClosingThePromptKeepsThePendingRequest)
{
    finishEarlierRun();
    run(startServices());
    ASSERT_EQ(join->prompts.size(), 1u);
    EXPECT_FALSE(join->busy);
    EXPECT_FALSE(join->started);
    EXPECT_TRUE(join->failures.empty());
    const core::JsonStateFile resume = session::resumeFileIn(QFileInfo(workDir).path());
    const std::optional<session::PendingRequest> pending =
        session::readPendingRequest(resume, QStringLiteral("chem-final"), QStringLiteral("s-17"));
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->request, join->prompts[0].request);

    // The next attempt shows the same request.
    run(startServices());
    ASSERT_EQ(join->prompts.size(), 2u);
    EXPECT_EQ(join->prompts[1].request, join->prompts[0].request);
}

TEST_F(StartActionTest, OtherFailuresStayOnTheScreen)
{
    controller::SessionStartServices s = startServices();
    s.makeController = [this](const session::SessionDescriptor& descriptor, const session::CandidateIdentity& candidate,
                              const monitor::DetectionCatalogue& catalogue) {
        controller::SessionServices broken = services();
        broken.evidence.workDirectory = [] {
            return base::Future<QString>::failed(std::make_exception_ptr(base::Error(QStringLiteral("no work folder"))));
        };
        return std::make_shared<controller::SessionController>(descriptor, candidate, catalogue, broken);
    };
    run(s);
    EXPECT_EQ(join->failures, std::vector<QString>{QStringLiteral("no work folder")});
    EXPECT_FALSE(join->busy);
    EXPECT_FALSE(join->started);
}

}  // namespace

namespace {

class GrantTest : public ControllerTest {
protected:
    // A run of the session started 70 minutes before now, never ended, and a
    // stored grant for a request of it.
    void earlierRunAndGrant(int codeMinutes, int storedMinutes)
    {
        core::RunRegistry records = registry();
        core::registerRun(records, QStringLiteral("chem-final"), QStringLiteral("earlier-run"),
                          QStringLiteral("2026-12-26T05:35:12.345Z"), QStringLiteral("s-17"));
        const core::JsonStateFile resume = session::resumeFileIn(QFileInfo(workDir).path());
        session::RequestCode request;
        request.sessionId = QStringLiteral("chem-final");
        request.studentId = QStringLiteral("s-17");
        request.requestId = QStringLiteral("0011223344556677");
        request.reason = QStringLiteral("time_up");
        session::storeGrant(resume, request, shortChecksumCode(request.requestId, codeMinutes), storedMinutes, QString());
    }
};

TEST_F(GrantTest, TimeUpWithoutAMatchingGrant)
{
    const struct {
        int codeMinutes;
        int storedMinutes;
    } cases[] = {{15, 10}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeMinutes);
        earlierRunAndGrant(c.codeMinutes, c.storedMinutes);
        session::SessionDescriptor descriptor = testDescriptor();
        descriptor.durationMinutes = 60;
        auto controller = makeController(descriptor);
        base::Future<void> starting = controller->beginSession();
        ASSERT_TRUE(loop.runUntilComplete(starting));
        ASSERT_TRUE(starting.hasError());
        EXPECT_EQ(base::errorMessage(starting.error()), controller::ContinuationRequired(QStringLiteral("time_up")).message());
        EXPECT_TRUE(runFolders().isEmpty());
        QFile::remove(session::resumeFileIn(QFileInfo(workDir).path()).path());
    }
}

TEST_F(GrantTest, ExtraMinutesMoveTheDeadline)
{
    earlierRunAndGrant(15, 15);
    session::SessionDescriptor descriptor = testDescriptor();
    descriptor.durationMinutes = 60;
    auto controller = makeController(descriptor);
    ASSERT_EQ(begin(*controller), QString());
    const std::vector<session::ContinuationGrant> grants = session::readGrants(
        session::resumeFileIn(QFileInfo(workDir).path()), QStringLiteral("chem-final"), QStringLiteral("s-17"));
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_FALSE(grants[0].usedByRun.has_value());
    loop.advance(std::chrono::milliseconds(5 * 60'000 - 1));
    EXPECT_TRUE(controller->isRunning());
    loop.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(loop.runUntil([&] { return !controller->isRunning() && !controller->isEnding(); }));
    EXPECT_TRUE(controller->packageFile().has_value());
}

}  // namespace
