// A session with the real model server, built from source, on the fixture
// model (which has no vision projector).
#include "controller/model_attachment.h"

#include "controller/capture_pipeline.h"
#include "controller_fixture.h"
#include "evidence/evidence_run.h"
#include "support/model_fixture.h"
#include "support/model_stub.h"

#include <QProcess>
#include <QTcpServer>

#include <csignal>

using namespace controllertest;
using namespace std::chrono_literals;

namespace {

class RealModelSessionTest : public ControllerTest {
protected:
    void SetUp() override
    {
        program = testsupport::builtModelServer();
        if (program.isEmpty())
            GTEST_SKIP() << "the model server was not built: run scripts/install-model-server";
        model = testsupport::fixtureModel();
        ASSERT_FALSE(model.isEmpty());
        controller = makeController(testDescriptor());
        ASSERT_EQ(begin(*controller), QString());
    }

    // Each screen a second after the last, so that their files have names of their own.
    std::int64_t captureDoubtfulScreen()
    {
        loop.advance(1s);
        base::Future<std::int64_t> capturing = controller::captureWithEvent(
            *controller,
            session::newMonitorEvent(QStringLiteral("focus_change"), session::Severity::Context,
                                      base::Json{{"process", "chrome.exe"}, {"title", "Steps"}, {"outsideAllowed", true}},
                                      std::nullopt, true),
            {});
        EXPECT_TRUE(loop.runUntilComplete(capturing));
        return capturing.hasError() ? -1 : capturing.result();
    }

    // The event of `kind` that names `seq`, once it is written.
    std::optional<base::Json> waitForEvent(const char* kind, std::int64_t seq)
    {
        std::optional<base::Json> found;
        loop.runUntil(
            [&] {
                for (const base::Json& e : readEvents(controller->run()->folder()))
                    if (e["kind"] == kind && e.contains("for") && e["for"] == seq)
                        found = e;
                return found.has_value();
            },
            30s);
        return found;
    }

    QString program;
    QString model;
    std::unique_ptr<controller::SessionController> controller;
};

}  // namespace

TEST_F(RealModelSessionTest, ServerKilledDuringTheSessionIsRecordedAndTheSessionGoesOn)
{
    monitor::ModelServiceProbes probes;
    probes.memoryStatus = [] { return platform::MemoryStatus{4096ull << 20, 8192ull << 20}; };
    QTcpServer free;
    ASSERT_TRUE(free.listen(QHostAddress::LocalHost, 0));
    probes.preferredPort = free.serverPort();
    free.close();
    const base::Future<void> attached = controller::attachModelService(
        *controller, monitor::startModelService(1, core::MachineTier{8, 16384, true},
                                                monitor::ModelFiles{program, model, QString()}, probes));
    ASSERT_TRUE(modeltest::drive(loop, attached));
    ASSERT_TRUE(controller->model());
    loop.runUntilIdle();
    std::optional<base::Json> status;
    for (const base::Json& e : readEvents(controller->run()->folder()))
        if (e["kind"] == "ai_status")
            status = e;
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["enabled"], true);
    EXPECT_EQ((*status)["model"], "fixture.gguf");

    // The server cannot see the screenshot: the question fails and says why.
    const std::int64_t refused = captureDoubtfulScreen();
    const std::optional<base::Json> error = waitForEvent("error", refused);
    ASSERT_TRUE(error);
    EXPECT_TRUE(base::jsonText((*error)["error"]).startsWith(QStringLiteral("ai: 模型服务返回 500：")))
        << (*error)["error"].dump();

    // Killed: recorded once, not started again; later questions fail at once.
    const auto server = controller->model()->server;
    ::kill(static_cast<pid_t>(server->process->processId()), SIGKILL);
    ASSERT_TRUE(loop.runUntil([&] { return !controller->aiEnabled(); }, 30s));
    const std::int64_t unanswered = captureDoubtfulScreen();
    ASSERT_TRUE(waitForEvent("error", unanswered));
    EXPECT_TRUE(server->exited);
    EXPECT_EQ(controller->model()->server, server);

    EXPECT_TRUE(finish(*controller));
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_TRUE(sealed[0].problems.isEmpty()) << sealed[0].problems.join(QLatin1Char('\n')).toStdString();
    std::vector<base::Json> lost;
    std::optional<base::Json> summary;
    for (const base::Json& e : sealed[0].events) {
        if (e["kind"] == "monitor_limited")
            lost.push_back(e);
        if (e["kind"] == "summary")
            summary = e;
    }
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0]["part"], "local_model");
    EXPECT_EQ(lost[0]["detail"], "exit -1");  // killed: no exit code of its own
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["aiEnabled"], false);
    EXPECT_EQ((*summary)["aiJudgments"], 0);
}
