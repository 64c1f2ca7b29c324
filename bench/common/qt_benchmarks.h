// What the benchmarks of Qt-based code share: a run of the registered benchmarks inside a Qt
// application, and pixels like a desktop's for the capture and screenshot paths.
#pragma once

#include <QByteArray>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace bench {

// Pixels like a desktop's, four bytes each: flat windows with lines of text, edges, and a graded
// background between them.
inline QByteArray desktopLikePixels(int width, int height)
{
    QByteArray pixels(qsizetype(width) * height * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(pixels.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += 4) {
            const bool window = (x / 480 + y / 270) % 2 == 0;
            const bool text = window && (y % 18) < 11 && ((x * 7 + y * 3) % 13) < 6;
            out[0] = text ? 20 : window ? 250 : static_cast<unsigned char>(x / 16);
            out[1] = text ? 20 : window ? 248 : static_cast<unsigned char>(y / 6);
            out[2] = text ? 20 : window ? 245 : 90;
            out[3] = 0;
        }
    }
    return pixels;
}

// The body of main() for benchmarks whose code needs a Qt application.
inline int runBenchmarksInQtApplication(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
