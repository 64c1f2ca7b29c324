// The evidence envelope (X25519 + HKDF + AES-256-GCM in 1 MiB chunks) next to a plain copy of the
// same file with `cp`, both run as commands on a warm archive in the build tree, output beside it.
//
//   BM_EnvelopeAgainstCopy: 10 MB and 100 MB archives of random bytes, alternating runs of a seal
//                           in this process (as the program seals) and of `cp`, each to a new
//                           file; the medians count. Goal: at least 0.8 of the copy's speed.
//   BM_CipherAlone:         the cipher over 1 MiB chunks in memory, for the floor it sets.
//   BM_EnvelopeMemory:      peak resident memory of one seal of 10 MB, 100 MB and 1 GB archives,
//                           and of `cp` on the same files.
//
// `--quick` uses 1 MB and 4 MB archives and one run each. `--seal ARCHIVE OUTPUT` is the command
// the rows run: it seals ARCHIVE into OUTPUT for a fixed examiner key and ends.

#include "bench_support.h"

#include "base/loop.h"
#include "evidence/envelope.h"
#include "evidence/envelope_crypto.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
bool g_quick = false;
std::string g_self;

QByteArray examinerPublicKey()
{
    QByteArray privateKey(32, '\0');
    for (int i = 0; i < 32; ++i)
        privateKey[i] = static_cast<char>(i * 13 + 5);
    return evidence::x25519PublicKey(privateKey);
}

// Seals on the current loop (a Qt loop), waiting for the worker to finish.
int sealOnce(const QString& archive, const QString& output)
{
    base::Future<void> sealing =
        evidence::writeEvidenceEnvelope(archive, output, examinerPublicKey(), QStringLiteral("bench-session"));
    if (!sealing.isReady()) {
        QEventLoop events;
        sealing.then([&events] { events.quit(); });
        events.exec();
    }
    int status = 0;
    try {
        sealing.result();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_envelope: %s\n", e.what());
        status = 1;
    }
    return status;
}

fs::path dataFolder()
{
    const fs::path folder = fs::path(VQ_BENCH_DATA_DIR) / "envelope";
    fs::create_directories(folder);
    return folder;
}

// An archive of `size` random bytes; the cipher's speed does not depend on what it encrypts.
fs::path archiveOf(std::size_t size)
{
    const fs::path path = dataFolder() / ("archive-" + std::to_string(size) + ".bin");
    if (fs::exists(path) && fs::file_size(path) == size)
        return path;
    const fs::path partial = path.string() + ".partial-" + std::to_string(::getpid());
    {
        std::ofstream out(partial, std::ios::binary);
        std::mt19937_64 random(size);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::size_t written = 0; written < size;) {
            for (auto& word : block)
                word = random();
            const std::size_t n = std::min(block.size() * 8, size - written);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            written += n;
        }
    }
    fs::rename(partial, path);
    return path;
}

std::vector<std::size_t> speedSizes()
{
    return g_quick ? std::vector<std::size_t>{1'000'000} : std::vector<std::size_t>{10'000'000, 100'000'000};
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Our side runs in this process, as sealing does in the program; the copy is the `cp` command.
// Both write a file that does not exist yet, as sealing does: a file truncated and rewritten would
// have the file system write it back at once.
void BM_EnvelopeAgainstCopy(benchmark::State& state)
{
    try {
        const std::size_t size = static_cast<std::size_t>(state.range(0));
        const fs::path archive = archiveOf(size);
        const fs::path sealed = dataFolder() / "sealed.out";
        const fs::path copied = dataFolder() / "copied.out";
        auto sealTimed = [&] {
            fs::remove(sealed);
            const double cpuBefore = processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            if (sealOnce(QString::fromStdString(archive.string()), QString::fromStdString(sealed.string())) != 0)
                throw std::runtime_error("sealing failed");
            return bench::TimedRun{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                                   processCpuSeconds() - cpuBefore};
        };
        auto copyTimed = [&] {
            fs::remove(copied);
            return bench::runTimed({"cp", archive.string(), copied.string()}, "/dev/null", "/dev/null");
        };
        for (auto _ : state) {
            sealTimed();
            copyTimed();
            std::vector<double> ours, copy, oursCpu, copyCpu;
            for (int i = 0; i < (g_quick ? 1 : 9); ++i) {
                const bench::TimedRun a = i % 2 ? copyTimed() : sealTimed();
                const bench::TimedRun b = i % 2 ? sealTimed() : copyTimed();
                const bench::TimedRun& sealRun = i % 2 ? b : a;
                const bench::TimedRun& copyRun = i % 2 ? a : b;
                ours.push_back(sealRun.seconds);
                oursCpu.push_back(sealRun.cpuSeconds);
                copy.push_back(copyRun.seconds);
                copyCpu.push_back(copyRun.cpuSeconds);
            }
            const bench::Comparison times{bench::median(ours), bench::median(copy), bench::median(oursCpu),
                                          bench::median(copyCpu)};
            state.SetIterationTime(times.ourSeconds);
            state.counters["MBps"] = static_cast<double>(size) / 1e6 / times.ourSeconds;
            state.counters["copy_MBps"] = static_cast<double>(size) / 1e6 / times.peerSeconds;
            state.counters["share_of_copy"] = times.peerSeconds / times.ourSeconds;
            bench::addPeerRow({"random", "-", static_cast<double>(size) / 1e6, times, fs::file_size(sealed),
                               fs::file_size(copied)});
        }
        fs::remove(sealed);
        fs::remove(copied);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_CipherAlone(benchmark::State& state)
{
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<unsigned char> chunk(kChunk + 16, 7);
    evidence::ChunkSealer sealer(QByteArray(32, '\x11'));
    const QByteArray nonce(12, '\x22');
    const QByteArray additionalData(300, '\x33');
    for (auto _ : state)
        sealer.seal(chunk.data(), kChunk, additionalData, nonce, chunk.data() + kChunk);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}

void BM_EnvelopeMemory(benchmark::State& state)
{
    try {
        const std::vector<std::size_t> sizes =
            g_quick ? std::vector<std::size_t>{1'000'000, 4'000'000} : std::vector<std::size_t>{10'000'000, 100'000'000, 1'000'000'000};
        const std::string sealed = (dataFolder() / "sealed-memory.out").string();
        const std::string copied = (dataFolder() / "copied-memory.out").string();
        for (auto _ : state) {
            for (const std::size_t size : sizes) {
                const fs::path archive = archiveOf(size);
                fs::remove(sealed);
                fs::remove(copied);
                const double ours = bench::peakResidentMiB({{g_self, "--seal", archive.string(), sealed}});
                const double copy = bench::peakResidentMiB({{"cp", archive.string(), copied}});
                bench::addMemoryRow({"envelope", static_cast<double>(size) / 1e6, ours, copy});
            }
        }
        fs::remove(sealed);
        fs::remove(copied);
        // The gigabyte archive is not kept: it would only fill the build tree.
        if (!g_quick)
            fs::remove(dataFolder() / "archive-1000000000.bin");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    base::QtLoop loop;
    base::setCurrentLoop(&loop);
    if (argc == 4 && std::string(argv[1]) == "--seal") {
        const int status = sealOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        base::setCurrentLoop(nullptr);
        return status;
    }
    g_self = fs::canonical("/proc/self/exe").string();
    g_quick = bench::initializeBenchmarks(argc, argv);
    for (const std::size_t size : speedSizes())
        benchmark::RegisterBenchmark("BM_EnvelopeAgainstCopy", BM_EnvelopeAgainstCopy)
            ->Arg(static_cast<std::int64_t>(size))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CipherAlone", BM_CipherAlone)->MinTime(g_quick ? 0.01 : 0.5);
    benchmark::RegisterBenchmark("BM_EnvelopeMemory", BM_EnvelopeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    bench::printPeerTable("evidence envelope", "cp (speed = copy time / ours; size = envelope / copy)");
    bench::printMemoryTable("evidence envelope", "cp");
    benchmark::Shutdown();
    base::setCurrentLoop(nullptr);
    return 0;
}
