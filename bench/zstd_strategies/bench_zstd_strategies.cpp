// Ratio, speed and peak memory of the zstd levels that use the lazy, optimal and long-distance
// strategies, our command and the zstd tool side by side: five alternating runs, medians.
#include "bench_datasets.h"
#include "bench_support.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool g_quick = false;
constexpr std::size_t kQuickSize = 300000;
// What the encoder may hold at level 22 with a 128 MiB window (tables, window buffer,
// long-distance table), plus 32 MiB of slack.
constexpr double kMemoryBoundMiB = 1057.0 + 32.0;

std::string ourCommand() { return std::string(VQ_TOOLS_DIR) + "/zstdpack"; }

void measure(benchmark::State& state, const std::string& path, int level, const std::vector<std::string>& peerOptions)
{
    const auto inputSize = static_cast<double>(std::filesystem::file_size(path));
    for (auto _ : state) {
        std::vector<double> ourTimes, peerTimes;
        bench::ProgramRun our, peer;
        double ourPeak = 0, peerPeak = 0;
        for (int i = 0; i < (g_quick ? 1 : 5); ++i) {
            our = bench::runProgram({ourCommand(), "--level", std::to_string(level), path});
            std::vector<std::string> peerArguments{"zstd", "--single-thread", "-q"};
            peerArguments.insert(peerArguments.end(), peerOptions.begin(), peerOptions.end());
            peerArguments.insert(peerArguments.end(), {"-" + std::to_string(level), "-c", path});
            peer = bench::runProgram(peerArguments);
            ourTimes.push_back(our.seconds);
            peerTimes.push_back(peer.seconds);
            ourPeak = std::max(ourPeak, our.peakMiB);
            peerPeak = std::max(peerPeak, peer.peakMiB);
        }
        const double ourTime = bench::median(ourTimes), peerTime = bench::median(peerTimes);
        state.SetIterationTime(ourTime);
        state.counters["input_MB"] = inputSize / 1e6;
        state.counters["our_bytes"] = static_cast<double>(our.outputBytes);
        state.counters["peer_bytes"] = static_cast<double>(peer.outputBytes);
        state.counters["size_vs_peer_pct"] =
            100.0 * (static_cast<double>(our.outputBytes) / static_cast<double>(peer.outputBytes) - 1);
        state.counters["speed_vs_peer"] = peerTime / ourTime;
        state.counters["our_MBps"] = inputSize / 1e6 / ourTime;
        state.counters["our_peak_MiB"] = ourPeak;
        state.counters["peer_peak_MiB"] = peerPeak;
        state.counters["within_memory_bound"] = ourPeak <= kMemoryBoundMiB ? 1 : 0;
    }
}

void BM_LevelAgainstPeer(benchmark::State& state, bench::DataSet set, int level)
{
    const std::string path = bench::dataSetFile(set, g_quick ? kQuickSize : 0).string();
    measure(state, path, level, level >= 20 ? std::vector<std::string>{"--ultra"} : std::vector<std::string>{});
}

// The four sets concatenated and repeated, with a few bytes changed in every MiB, cut to `size`:
// the repeats lie a set length (about 38 MB) back.
std::string largeWindowInput(std::size_t size)
{
    const std::filesystem::path path =
        std::filesystem::path(VQ_BENCH_DATA_DIR) / ("zstd-large-window-" + std::to_string(size) + ".bin");
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) == size)
        return path.string();
    std::vector<std::uint8_t> base;
    for (const bench::DataSet set : bench::kGeneratedDataSets) {
        const std::vector<std::uint8_t> bytes = bench::readFile(bench::dataSetFile(set));
        base.insert(base.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (std::size_t copy = 0; out.size() < size; ++copy) {
        const std::size_t start = out.size();
        out.insert(out.end(), base.begin(), base.end());
        for (std::size_t at = start + 977 * (copy + 1); at < out.size(); at += 1 << 20)
            out[at] ^= static_cast<std::uint8_t>(0x5A + copy);
    }
    out.resize(size);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return path.string();
}

void BM_LargeWindow(benchmark::State& state, std::size_t size)
{
    measure(state, largeWindowInput(size), 22, {"--ultra", "--long=27"});
}

void registerRuns()
{
    for (const bench::DataSet set : bench::kGeneratedDataSets)
        for (const int level : {5, 7, 9, 12, 13, 15, 16, 19, 22})
            benchmark::RegisterBenchmark(("BM_LevelAgainstPeer/" + std::string(bench::dataSetName(set)) +
                                          "/level:" + std::to_string(level)).c_str(),
                                         BM_LevelAgainstPeer, set, level)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    if (g_quick)
        return;
    for (const std::size_t size : {std::size_t{70} << 20, std::size_t{150} << 20})
        benchmark::RegisterBenchmark(("BM_LargeWindow/level:22/MiB:" + std::to_string(size >> 20)).c_str(),
                                     BM_LargeWindow, size)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

// `--quick` runs every level once on 300,000-byte inputs and skips the large-window rows.
int main(int argc, char** argv)
{
    g_quick = bench::initializeBenchmarks(argc, argv);
    registerRuns();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
