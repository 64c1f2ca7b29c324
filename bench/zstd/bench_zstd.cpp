// Ratio and speed of the zstd encoder next to the zstd tool on the codec benchmark's data sets,
// and micro-benchmarks of the encoder's hot stages.
#include "bench_datasets.h"
#include "bench_support.h"
#include "codecs/zstd_literals.h"
#include "codecs/zstd_match_state.h"
#include "codecs/zstd_parameters.h"
#include "codecs/zstd_xxhash.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool g_quick = false;
constexpr std::size_t kQuickSize = 300000;

// One data set at one level: five alternating runs of our command and of the peer.
void BM_ZstdAgainstPeer(benchmark::State& state, bench::DataSet set, int level)
{
    const std::string path = bench::dataSetFile(set, g_quick ? kQuickSize : 0).string();
    const std::size_t inputSize = static_cast<std::size_t>(std::filesystem::file_size(path));
    const std::string ours = std::string(VQ_TOOLS_DIR) + "/zstdpack";
    for (auto _ : state) {
        std::vector<double> ourTimes, peerTimes;
        std::size_t ourSize = 0, peerSize = 0;
        for (int i = 0; i < (g_quick ? 1 : 5); ++i) {
            const bench::ProgramRun our = bench::runProgram({ours, "--level", std::to_string(level), path});
            const bench::ProgramRun peer = bench::runProgram({"zstd", "--single-thread", "-q", "-" + std::to_string(level), "-c", path});
            ourTimes.push_back(our.seconds);
            peerTimes.push_back(peer.seconds);
            ourSize = our.outputBytes;
            peerSize = peer.outputBytes;
        }
        const double ourTime = bench::median(ourTimes), peerTime = bench::median(peerTimes);
        state.SetIterationTime(ourTime);
        state.counters["input_MB"] = static_cast<double>(inputSize) / 1e6;
        state.counters["our_bytes"] = static_cast<double>(ourSize);
        state.counters["peer_bytes"] = static_cast<double>(peerSize);
        state.counters["size_vs_peer_pct"] = 100.0 * (static_cast<double>(ourSize) / static_cast<double>(peerSize) - 1);
        state.counters["speed_vs_peer"] = peerTime / ourTime;
        state.counters["our_MBps"] = static_cast<double>(inputSize) / 1e6 / ourTime;
    }
}

void BM_Xxh64(benchmark::State& state)
{
    const std::vector<std::uint8_t> data(1 << 20, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(codecs::Xxh64::hash(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Xxh64);

const std::vector<std::uint8_t>& textSample()
{
    static const std::vector<std::uint8_t> text =
        bench::readFile(bench::dataSetFile(bench::DataSet::Text, g_quick ? kQuickSize : 4 << 20));
    return text;
}

void BM_LiteralHistogram(benchmark::State& state)
{
    const std::vector<std::uint8_t>& text = textSample();
    std::array<std::uint32_t, 256> counts{};
    std::array<std::uint32_t, 1024> scratch{};
    for (auto _ : state)
        benchmark::DoNotOptimize(codecs::countLiteralBytes(text.data(), std::min<std::size_t>(131072, text.size()), counts.data(), scratch.data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::min<std::size_t>(131072, text.size())));
}
BENCHMARK(BM_LiteralHistogram);

// One finder over the first 4 MiB of the text set, block by block.
void BM_Finder(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t>& text = textSample();
    const std::size_t size = text.size();
    const codecs::ZstdParameters parameters = codecs::selectParameters(level, 100 << 20);
    for (auto _ : state) {
        codecs::ZstdMatchState matchState(parameters);
        codecs::ZstdSequenceStore store(parameters);
        codecs::ZstdRepeatOffsets reps{1, 4, 8};
        for (std::size_t start = 0; start < size; start += 131072) {
            const std::size_t end = std::min(size, start + 131072);
            const std::uint32_t low = start > static_cast<std::size_t>(parameters.windowSize())
                                          ? static_cast<std::uint32_t>(start - static_cast<std::size_t>(parameters.windowSize()))
                                          : 0;
            matchState.buildSequences({text.data(), size}, static_cast<std::uint32_t>(start),
                                      static_cast<std::uint32_t>(end), low, store, reps);
            benchmark::DoNotOptimize(store.sequenceCount);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Finder)->Arg(1)->Arg(3)->ArgName("level");

void registerPeerRuns()
{
    for (const bench::DataSet set : bench::kAllDataSets)
        for (const int level : {1, 3})
            benchmark::RegisterBenchmark(
                ("BM_ZstdAgainstPeer/" + std::string(bench::dataSetName(set)) + "/level:" + std::to_string(level)).c_str(),
                BM_ZstdAgainstPeer, set, level)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
}

}  // namespace

// `--quick` runs every benchmark on 300,000-byte inputs once, to show that they work.
int main(int argc, char** argv)
{
    g_quick = bench::initializeBenchmarks(argc, argv);
    registerPeerRuns();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
