// Screen capture and screenshot encoding at the sizes a session uses: a
// 3840 x 1080 virtual screen of a private Xvfb, captured whole and with the
// device check's 1024 limit, and its pixels encoded as the stored screenshot
// (full size, quality 70) and as the model's picture (2048 wide, quality 80).
// Goal, in CPU time of this process: a full capture under 30 ms, narrowing to
// 2048 under 40 ms and each encoding under 60 ms, so that a screenshot never
// holds the UI thread for long and the worker keeps up with a burst of events.
#include "common/qt_benchmarks.h"
#include "monitor/screenshot_jpeg.h"
#include "platform/screen_capture.h"
#include "platform/screen_capture_scale.h"
#include "support/x_server.h"


#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

void captureScreen(benchmark::State& state, std::optional<int> maxWidth)
{
    testsupport::XServer session(testsupport::XServer::WindowManager::Absent, QStringLiteral("3840x1080"));
    if (!session.error().isEmpty()) {
        state.SkipWithError(session.error().toStdString().c_str());
        return;
    }
    const std::unique_ptr<platform::ScreenGrabber> grabber = platform::createScreenGrabber();
    for (auto _ : state) {
        const std::optional<platform::ScreenArea> area = grabber->virtualScreen();
        const int width = maxWidth ? *maxWidth : area->width;
        const int height = maxWidth ? area->height * *maxWidth / area->width : area->height;
        benchmark::DoNotOptimize(grabber->grab(*area, width, height));
    }
}

void BM_CaptureFull(benchmark::State& state) { captureScreen(state, std::nullopt); }
void BM_CaptureLimited1024(benchmark::State& state) { captureScreen(state, 1024); }

void BM_NarrowTo2048(benchmark::State& state)
{
    const QByteArray pixels = bench::desktopLikePixels(3840, 1080);
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::averageScalePixels(reinterpret_cast<const unsigned char*>(pixels.constData()),
                                                              3840, 1080, 3840 * 4, 2048, 576));
}

void BM_EncodeStored(benchmark::State& state)
{
    const QByteArray pixels = bench::desktopLikePixels(3840, 1080);
    qsizetype bytes = 0;
    for (auto _ : state)
        bytes = monitor::encodeJpegNow(pixels, 1080, std::nullopt, 3840, 70).size();
    state.counters["jpeg_bytes"] = double(bytes);
}

void BM_EncodeForModel(benchmark::State& state)
{
    const QByteArray pixels = bench::desktopLikePixels(3840, 1080);
    qsizetype bytes = 0;
    for (auto _ : state)
        bytes = monitor::encodeJpegNow(pixels, 1080, 2048, 3840, 80).size();
    state.counters["jpeg_bytes"] = double(bytes);
}

}  // namespace

BENCHMARK(BM_CaptureFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureLimited1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowTo2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeForModel)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench::runBenchmarksInQtApplication(argc, argv); }
