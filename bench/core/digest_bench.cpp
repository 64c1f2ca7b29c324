// The package digest against the openssl tool on one 1 GiB file (in the page
// cache after the first pass), side by side in one run.
//
//   BM_FileSha256Hex: core::fileSha256HexHere, bytes per second.
//   BM_OpensslDgst:   `openssl dgst -sha256` on the same file, bytes per second.
//                     Reports `ratio`: our throughput over the tool's
//                     (goal: at least 0.9).

#include "common/qt_benchmarks.h"
#include "core/file_digest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr qint64 kFileBytes = qint64{1} << 30;

const QString& benchFile()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = QDir(dir.path()).filePath(QStringLiteral("package.bin"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            std::abort();
        QByteArray block(1 << 20, Qt::Uninitialized);
        std::uint64_t state = 0x9E3779B97F4A7C15u;
        for (qint64 written = 0; written < kFileBytes; written += block.size()) {
            for (qsizetype i = 0; i < block.size(); i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(block.data() + i, &state, 8);
            }
            out.write(block);
        }
        return file;
    }();
    return path;
}

double g_ownSeconds = 0;

void BM_FileSha256Hex(benchmark::State& state)
{
    const QString file = benchFile();
    core::fileSha256HexHere(file);  // warm the page cache
    QElapsedTimer timer;
    timer.start();
    std::int64_t runs = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(core::fileSha256HexHere(file));
        ++runs;
    }
    g_ownSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9 / static_cast<double>(runs);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_FileSha256Hex)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpensslDgst(benchmark::State& state)
{
    const QString file = benchFile();
    QElapsedTimer timer;
    timer.start();
    std::int64_t runs = 0;
    for (auto _ : state) {
        QProcess tool;
        tool.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), file});
        if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
            state.SkipWithError("openssl dgst failed");
            return;
        }
        ++runs;
    }
    const double toolSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9 / static_cast<double>(runs);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    if (g_ownSeconds > 0)
        state.counters["ratio"] = toolSeconds / g_ownSeconds;
}
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarksInQtApplication(argc, argv); }
