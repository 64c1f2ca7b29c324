// One desktop snapshot on the X11 backend: 200 windows of varied titles and
// states under openbox, and 500 idle children besides the machine's own
// processes, with the process list read afresh every time. Goal: under 5 ms of
// process CPU time per snapshot.
//
// firstSnapshot: the first snapshot of a fresh process on the same desktop, as
// a session's start takes it (the program started with `--first-snapshot`
// reports the CPU time of its first and its second snapshot). Goal: under
// 20 ms of CPU time.
#include "common/qt_benchmarks.h"
#include "monitor/desktop_probe.h"
#include "platform/desktop_api.h"
#include "support/x_server.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <memory>
#include <vector>

namespace {

struct Scene {
    testsupport::XServer session;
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

// One scene for both benchmarks: a second one would double the processes and windows.
Scene& sharedScene()
{
    static Scene scene;
    return scene;
}

void takeSnapshot(benchmark::State& state)
{
    Scene& scene = sharedScene();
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

double threadCpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// In the child: the CPU time of the first and the second snapshot, on one line.
int reportFirstSnapshots()
{
    const double start = threadCpuMilliseconds();
    const std::unique_ptr<platform::DesktopApi> api = platform::createDesktopApi();
    monitor::DesktopProbe probe(*api);
    benchmark::DoNotOptimize(monitor::takeSnapshot(probe));
    const double first = threadCpuMilliseconds() - start;
    const double before = threadCpuMilliseconds();
    benchmark::DoNotOptimize(monitor::takeSnapshot(probe));
    const double second = threadCpuMilliseconds() - before;
    std::printf("%.3f %.3f\n", first, second);
    return 0;
}

void firstSnapshot(benchmark::State& state)
{
    Scene& scene = sharedScene();
    if (!scene.session.error().isEmpty()) {
        state.SkipWithError(scene.session.error().toStdString().c_str());
        return;
    }
    std::vector<double> firsts, seconds;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-snapshot")});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            state.SkipWithError("the snapshot child failed");
            return;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 2) {
            state.SkipWithError("the snapshot child printed no times");
            return;
        }
        firsts.push_back(fields[0].toDouble());
        seconds.push_back(fields[1].toDouble());
        state.SetIterationTime(firsts.back() / 1e3);
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(seconds.begin(), seconds.end());
    state.counters["first_cpu_ms"] = firsts[firsts.size() / 2];
    state.counters["second_cpu_ms"] = seconds[seconds.size() / 2];
}
BENCHMARK(firstSnapshot)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--first-snapshot") {
        QCoreApplication app(argc, argv);
        return reportFirstSnapshots();
    }
    return bench::runBenchmarksInQtApplication(argc, argv);
}
