// A doubtful screen put to the local model, as the capture pipeline does it: a
// session over a scripted 1920 x 1080 desktop with the stand-in model server.
//
// - From the doubtful snapshot to its queued question, in real time, and the
//   same snapshot without a model: the difference is what the question adds
//   to the capture step. (The test loop waits for workers by polling, so its
//   CPU time says nothing here.)
// - What the question adds in CPU: the copy the model is shown (1024 wide,
//   quality 80, encoded on a worker thread), and the UI thread's part of
//   queueing it (the request built and handed to the network).
//
// Goal: the two CPU parts together below 30 ms per question.
#include "common/qt_benchmarks.h"
#include "controller/capture_pipeline.h"
#include "controller/model_attachment.h"
#include "controller/session_controller.h"
#include "core/run_registry.h"
#include "evidence/evidence_run.h"
#include "monitor/detection_catalogue.h"
#include "monitor/screenshot_jpeg.h"
#include "platform/machine_settings.h"
#include "support/manual_loop.h"
#include "support/scripted_desktop.h"
#include "support/scripted_protection.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

class DesktopScreen final : public platform::ScreenGrabber {
public:
    std::optional<platform::ScreenArea> virtualScreen() override { return platform::ScreenArea{0, 0, kWidth, kHeight}; }
    std::optional<QByteArray> grab(const platform::ScreenArea&, int, int) override { return m_pixels; }

private:
    QByteArray m_pixels = bench::desktopLikePixels(kWidth, kHeight);
};

// One running session in a temporary data root; with a model, the stand-in
// server answers every question at once.
struct Session {
    explicit Session(bool withModel)
    {
        QDir(root.path()).mkpath(QStringLiteral("candidate/work"));
        controller::SessionServices services;
        services.host.desktop = &desktop;
        services.host.machineTier = core::MachineTier{8, 16384, true};
        services.evidence.workDirectory = [this] {
            return base::Future<QString>::ready(QDir(root.path()).filePath(QStringLiteral("candidate/work")));
        };
        services.evidence.openRegistry = [this](const QString& folder) { return core::RunRegistry(folder, store, protection); };
        services.evidence.loadSigner = [] { return base::Future<std::optional<evidence::BuildSigner>>::ready(std::nullopt); };
        services.evidence.buildAttestation = [] { return base::Future<base::Json>::ready(base::Json::object()); };
        services.monitors.screen = &screen;
        services.monitors.browserUrl = [](std::uint64_t) { return base::Future<std::optional<QString>>::ready(std::nullopt); };
        services.monitors.signatureLookup = [](QString) { return base::Future<base::Json>::ready(base::Json(nullptr)); };
        services.monitors.tickStep = [](controller::SessionController&, base::WallTime, std::chrono::microseconds, bool) {
            return base::Future<void>::ready();
        };
        services.monitors.heartbeatStep = [](controller::SessionController&) { return base::Future<void>::ready(); };
        session::SessionDescriptor descriptor;
        descriptor.sessionId = QStringLiteral("bench");
        descriptor.title = QStringLiteral("Bench");
        descriptor.createdAt = QStringLiteral("2026-12-01T08:00:00.000Z");
        descriptor.examinerPublicKey = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
        descriptor.speechDetection = false;
        descriptor.keyboardSoundDetection = false;
        session = std::make_unique<controller::SessionController>(
            descriptor, session::CandidateIdentity(QStringLiteral("Ada"), QStringLiteral("s-1")),
            monitor::loadCatalogue(), services);
        const base::Future<void> began = session->beginSession();
        if (!loop.runUntilComplete(began, 30s) || began.hasError()) {
            error = QStringLiteral("the session did not start");
            return;
        }
        if (withModel)
            attachStub();
    }

    void attachStub()
    {
        QDir data(root.filePath(QStringLiteral("program/data")));
        data.mkpath(QStringLiteral("runtime"));
        data.mkpath(QStringLiteral("models"));
        const monitor::ModelFiles files{data.filePath(QStringLiteral("runtime/llama-server")),
                                        data.filePath(QStringLiteral("models/model.gguf")),
                                        data.filePath(QStringLiteral("models/mmproj.gguf"))};
        QFile::link(QStringLiteral(VQ_TOOLS_DIR "/model-server-stub"), files.serverProgram);
        for (const QString& file : {files.model, files.projector}) {
            QFile touched(file);
            touched.open(QIODevice::WriteOnly);
        }
        monitor::ModelServiceProbes probes;
        probes.memoryStatus = [] { return platform::MemoryStatus{4096ull << 20, 8192ull << 20}; };
        QTcpServer free;
        free.listen(QHostAddress::LocalHost, 0);
        probes.preferredPort = free.serverPort();
        free.close();
        drive(controller::attachModelService(
            *session, monitor::startModelService(1, core::MachineTier{8, 16384, true}, files, probes)));
        if (!session->model())
            error = QStringLiteral("the stand-in model server did not start");
    }

    // A focus change outside what the session allows that the catalogue does not settle.
    static session::MonitorEventRecord doubtfulFocus()
    {
        return session::newMonitorEvent(QStringLiteral("focus_change"), session::Severity::Context,
                                         base::Json{{"process", "chrome.exe"},
                                                    {"title", "Step by step solutions"},
                                                    {"examPage", false},
                                                    {"outsideAllowed", true}},
                                         std::nullopt, true);
    }

    // Gives the stand-in real time, and lets virtual time pass only while the
    // code waits between polls (a pause beside a longer limit).
    void drive(const base::Future<void>& future)
    {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!future.isReady() && std::chrono::steady_clock::now() < limit) {
            loop.runUntil([&] { return future.isReady(); }, 5ms);
            if (!future.isReady() && loop.pendingTimers() >= 2)
                loop.advance(250ms);
        }
    }

    // Lets the question end, the follow-up shot come and the per-minute screenshot limit pass.
    void settle()
    {
        loop.runUntil([this] { return session->counters().aiInFlight == 0; }, 30s);
        loop.advance(61s);
        drain();
    }

    // Waits for every step of the session, so that none outlives it.
    void drain()
    {
        loop.runUntil([this] { return session->counters().aiInFlight == 0; }, 30s);
        const base::Future<void> idle = session->queuedStepsDone();
        loop.runUntilComplete(idle, 30s);
        loop.runUntilIdle();
    }

    ~Session()
    {
        if (!session)
            return;
        drain();
        drive(controller::stopModelService(*session));
    }

    testsupport::ManualLoop loop;
    QTemporaryDir root;
    testsupport::ScriptedDesktop desktop;
    DesktopScreen screen;
    std::shared_ptr<testsupport::MemoryUserStore> store = std::make_shared<testsupport::MemoryUserStore>();
    std::shared_ptr<testsupport::ScriptedProtection> protection = std::make_shared<testsupport::ScriptedProtection>();
    std::unique_ptr<controller::SessionController> session;
    QString error;
};

void doubtfulSnapshot(benchmark::State& state, bool withModel)
{
    Session s(withModel);
    if (!s.error.isEmpty()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    const std::int64_t askedBefore = s.session->counters().aiJudgments;
    for (auto _ : state) {
        const base::Future<std::int64_t> captured =
            controller::captureWithEvent(*s.session, Session::doubtfulFocus(), monitor::SystemSnapshot{});
        s.loop.runUntilComplete(captured, 30s);
        state.PauseTiming();
        if (withModel && s.session->counters().aiInFlight == 0 && s.session->counters().aiJudgments == askedBefore)
            state.SkipWithError("no question was queued");
        s.settle();
        state.ResumeTiming();
    }
    state.counters["judged"] = double(s.session->counters().aiJudgments - askedBefore);
}

void BM_DoubtfulSnapshotToQueuedQuestion(benchmark::State& state) { doubtfulSnapshot(state, true); }
void BM_DoubtfulSnapshotWithoutModel(benchmark::State& state) { doubtfulSnapshot(state, false); }

// The UI thread's part of a question: the request built around the picture
// and handed to the network, until queueScreenJudgement returns.
void BM_QueueQuestion(benchmark::State& state)
{
    Session s(true);
    if (!s.error.isEmpty()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    const QByteArray jpeg =
        monitor::encodeJpegNow(bench::desktopLikePixels(kWidth, kHeight), kHeight, controller::kModelPictureWidth, kWidth,
                               controller::kModelPictureQuality);
    for (auto _ : state) {
        const base::Future<void> queued = controller::queueScreenJudgement(*s.session, 1, Session::doubtfulFocus(), jpeg);
        // The question starts once the loop runs it; it runs until it waits for the answer.
        s.loop.runUntilIdle();
        state.PauseTiming();
        if (!queued.isReady() || s.session->counters().aiInFlight != 1)
            state.SkipWithError("the question was not queued at once");
        s.drain();
        state.ResumeTiming();
    }
}

void BM_ModelPicture(benchmark::State& state)
{
    const QByteArray pixels = bench::desktopLikePixels(kWidth, kHeight);
    qsizetype bytes = 0;
    for (auto _ : state)
        bytes = monitor::encodeJpegNow(pixels, kHeight, controller::kModelPictureWidth, kWidth,
                                       controller::kModelPictureQuality)
                    .size();
    state.counters["jpeg_bytes"] = double(bytes);
}

}  // namespace

// A fixed number of rounds, so that both stay within the same evidence budget tier.
BENCHMARK(BM_DoubtfulSnapshotToQueuedQuestion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_DoubtfulSnapshotWithoutModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
// Each round waits for the stand-in's answer outside the measured part.
BENCHMARK(BM_QueueQuestion)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ModelPicture)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::runBenchmarksInQtApplication(argc, argv); }
