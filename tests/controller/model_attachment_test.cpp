// The session's model service: its start recorded as "ai_status", the end of
// its server, and its stop at the end of the session, against the stand-in.
#include "controller/model_attachment.h"

#include "controller/capture_pipeline.h"
#include "controller_fixture.h"
#include "evidence/evidence_run.h"
#include "support/free_port.h"
#include "support/model_stub.h"

#include <QFileInfo>
#include <QProcess>

using namespace controllertest;
using namespace std::chrono_literals;
using modeltest::ModelFolder;

namespace {

// A start with plenty of free memory; without files, those beside the test program (none).
base::Future<monitor::ModelServiceStart> startWith(std::optional<monitor::ModelFiles> files)
{
    monitor::ModelServiceProbes probes;
    probes.memoryStatus = [] { return platform::MemoryStatus{4096ull << 20, 8192ull << 20}; };
    probes.preferredPort = testsupport::freeLoopbackPort();
    return monitor::startModelService(2, core::MachineTier{8, 16384, true}, files, probes);
}

base::Future<monitor::ModelServiceStart> startStub(const ModelFolder& stub)
{
    return startWith(monitor::ModelFiles{stub.serverProgram(), stub.model(), stub.projector()});
}

const base::Json* findKind(const std::vector<base::Json>& events, const char* kind)
{
    for (const base::Json& e : events)
        if (e["kind"] == kind)
            return &e;
    return nullptr;
}

class ModelAttachmentTest : public ControllerTest {
protected:
    void SetUp() override
    {
        controller = makeController(testDescriptor());
        ASSERT_EQ(begin(*controller), QString());
    }

    void attach(base::Future<monitor::ModelServiceStart> start)
    {
        const base::Future<void> attached = controller::attachModelService(*controller, std::move(start));
        ASSERT_TRUE(modeltest::drive(loop, attached));
        loop.runUntilIdle();
    }

    // A doubtful screen, as the model is asked about it.
    void captureDoubtfulScreen()
    {
        loop.advance(1s);
        const base::Future<std::int64_t> capturing = controller::captureWithEvent(
            *controller,
            session::newMonitorEvent(QStringLiteral("focus_change"), session::Severity::Context,
                                      base::Json{{"process", "chrome.exe"}, {"title", "Steps"}, {"outsideAllowed", true}},
                                      std::nullopt, true),
            {});
        ASSERT_TRUE(loop.runUntilComplete(capturing));
        loop.runUntilIdle();
    }

    std::vector<base::Json> events() const { return readEvents(controller->run()->folder()); }

    base::Json summaryOf(const Sealed& package) const
    {
        const base::Json* summary = findKind(package.events, "summary");
        return summary ? *summary : base::Json();
    }

    std::unique_ptr<controller::SessionController> controller;
};

}  // namespace

TEST_F(ModelAttachmentTest, RecordsTheStartAndKeepsTheModelForTheSession)
{
    ModelFolder stub;
    attach(startStub(stub));
    ASSERT_TRUE(controller->model());
    EXPECT_TRUE(controller->aiEnabled());
    const std::vector<base::Json> all = events();
    const base::Json* status = findKind(all, "ai_status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ((*status)["severity"], "info");
    EXPECT_EQ((*status)["enabled"], true);
    EXPECT_EQ((*status)["model"], "Qwen3.5-0.8B-Q4_K_M.gguf");
    EXPECT_EQ((*status)["threads"], 2);
    const qint64 pid = controller->model()->server->process->processId();

    // The end stops the server itself; that is no loss of the model.
    EXPECT_TRUE(finish(*controller));
    EXPECT_FALSE(controller->model()->server->process);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_EQ(findKind(sealed[0].events, "monitor_limited"), nullptr);
    EXPECT_EQ(summaryOf(sealed[0])["aiEnabled"], true);
}

TEST_F(ModelAttachmentTest, WithoutAModelTheSessionRecordsWhyOnceAndAsksNothing)
{
    const struct {
        base::Future<monitor::ModelServiceStart> start;
        const char* reason;
        const char* error;
    } cases[] = {
        {startWith(std::nullopt), "missing_files", nullptr},
        {base::Future<monitor::ModelServiceStart>::failed(
             std::make_exception_ptr(base::StateError(QStringLiteral("模型服务已经在运行")))),
         "start_failed", "模型服务已经在运行"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        attach(c.start);
        EXPECT_FALSE(controller->model());
        EXPECT_FALSE(controller->aiEnabled());
        const std::vector<base::Json> all = events();
        const base::Json* status = nullptr;
        for (const base::Json& e : all)
            if (e["kind"] == "ai_status")
                status = &e;
        ASSERT_NE(status, nullptr);
        EXPECT_EQ((*status)["enabled"], false);
        EXPECT_EQ((*status)["reason"], c.reason);
        if (c.error) {
            EXPECT_EQ((*status)["error"], c.error);
        }
    }

    const std::size_t before = events().size();
    captureDoubtfulScreen();
    const std::vector<base::Json> after = events();
    EXPECT_EQ(after.size(), before + 1);  // the screen's own event only: no question, no skip
    EXPECT_EQ(after.back()["kind"], "focus_change");
    EXPECT_EQ(controller->counters().aiInFlight, 0);
    EXPECT_TRUE(finish(*controller));
    EXPECT_EQ(summaryOf(sealed.at(0))["aiEnabled"], false);
}

TEST_F(ModelAttachmentTest, AServerThatEndsDuringTheSessionIsRecordedAndNotStartedAgain)
{
    ModelFolder stub(QJsonObject{{QStringLiteral("exitAfterMs"), 400}, {QStringLiteral("exitCode"), 3}});
    attach(startStub(stub));
    ASSERT_TRUE(controller->model());
    ASSERT_TRUE(loop.runUntil([&] { return !controller->aiEnabled(); }, 30s));
    loop.runUntilIdle();
    std::vector<base::Json> all = events();
    const base::Json* lost = findKind(all, "monitor_limited");
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ((*lost)["severity"], "context");
    EXPECT_EQ((*lost)["part"], "local_model");
    EXPECT_EQ((*lost)["state"], "lost");
    EXPECT_EQ((*lost)["detail"], "exit 3");

    // A later doubtful screen finds no server: its question fails, and no server is started for it.
    captureDoubtfulScreen();
    ASSERT_TRUE(loop.runUntil([&] { return findKind(events(), "error") != nullptr; }, 30s));
    all = events();
    EXPECT_TRUE(base::jsonText((*findKind(all, "error"))["error"]).startsWith(QStringLiteral("ai: ")));
    int launches = 0;
    for (const QJsonObject& line : stub.records())
        launches += line.contains(QStringLiteral("args")) ? 1 : 0;
    EXPECT_EQ(launches, 1);

    EXPECT_TRUE(finish(*controller));
    const std::vector<base::Json>& sealedEvents = sealed.at(0).events;
    EXPECT_EQ(std::count_if(sealedEvents.begin(), sealedEvents.end(),
                            [](const base::Json& e) { return e["kind"] == "monitor_limited"; }),
              1);
    EXPECT_EQ(summaryOf(sealed[0])["aiEnabled"], false);
}
