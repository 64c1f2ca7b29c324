// One desktop snapshot on the X11 backend: 200 windows of varied titles and
// states under openbox, and 500 idle children besides the machine's own
// processes, with the process list read afresh every time. Goal: under 5 ms of
// process CPU time per snapshot.
#include "monitor/desktop_probe.h"
#include "platform/desktop_api.h"
#include "support/x11_session.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Scene {
    testsupport::X11Session session;
    QProcess client;
    std::vector<std::unique_ptr<QProcess>> idle;

    Scene()
    {
        if (!session.error().isEmpty())
            return;
        client.start(QStringLiteral(VQ_TOOLS_DIR "/x11-test-client"),
                     {QStringLiteral("--windows"), QStringLiteral("200"), QStringLiteral("--title"), QStringLiteral("Bench window")});
        client.waitForStarted(5000);
        while (!client.canReadLine() && client.waitForReadyRead(20000)) {
        }
        for (int i = 0; i < 500; ++i) {
            idle.push_back(std::make_unique<QProcess>());
            idle.back()->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
        }
        for (auto& child : idle)
            child->waitForStarted(5000);
    }
    ~Scene()
    {
        client.write("quit\n");
        client.waitForFinished(5000);
        for (auto& child : idle) {
            child->kill();
            child->waitForFinished(5000);
        }
    }
};

void takeSnapshot(benchmark::State& state)
{
    static Scene scene;
    if (!scene.session.error().isEmpty()) {
        state.SkipWithError(scene.session.error().toStdString().c_str());
        return;
    }
    const std::unique_ptr<platform::DesktopApi> api = platform::createDesktopApi();
    monitor::DesktopProbe probe(*api);
    std::size_t windows = 0;
    for (auto _ : state) {
        const monitor::SystemSnapshot snapshot = monitor::takeSnapshot(probe);
        windows = snapshot.windows.size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(takeSnapshot)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
