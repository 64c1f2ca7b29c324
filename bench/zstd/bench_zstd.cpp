// Speed and size of the zstd encoder at levels 1, 3 and 19 next to the zstd tool on the codec
// benchmark's generated and real data sets, and micro-benchmarks of the encoder's hot stages.
// At the end the comparisons are printed as one table.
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

// One data set at one level: alternating runs of zstdpack and `zstd --single-thread`, both
// reading the file by name and writing to /dev/null; the sizes come from one more run of each.
void BM_ZstdAgainstPeer(benchmark::State& state, bench::DataSet set, int level)
{
    try {
        const std::string path = bench::dataSetFile(set, g_quick ? kQuickSize : 0).string();
        const std::size_t inputSize = static_cast<std::size_t>(std::filesystem::file_size(path));
        const std::string ours = std::string(VQ_TOOLS_DIR) + "/zstdpack";
        const bench::Command our{{ours, "--level", std::to_string(level), path}};
        const bench::Command peer{{"zstd", "--single-thread", "-q", "-" + std::to_string(level), "-c", path}};
        // Level 19 runs take seconds each; three runs make its medians.
        const int runs = g_quick ? 1 : level >= 19 ? 3 : 5;
        for (auto _ : state) {
            const bench::Comparison times = bench::alternate(our, peer, runs);
            const std::size_t ourSize = bench::runProgram(our.arguments).outputBytes;
            const std::size_t peerSize = bench::runProgram(peer.arguments).outputBytes;
            state.SetIterationTime(times.ourSeconds);
            state.counters["input_MB"] = static_cast<double>(inputSize) / 1e6;
            state.counters["our_bytes"] = static_cast<double>(ourSize);
            state.counters["peer_bytes"] = static_cast<double>(peerSize);
            state.counters["size_ratio"] = static_cast<double>(ourSize) / static_cast<double>(peerSize);
            state.counters["speed"] = times.peerSeconds / times.ourSeconds;
            state.counters["our_MBps"] = static_cast<double>(inputSize) / 1e6 / times.ourSeconds;
            bench::addPeerRow({bench::dataSetName(set), std::to_string(level), static_cast<double>(inputSize) / 1e6,
                               times, ourSize, peerSize});
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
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
        for (const int level : {1, 3, 19}) {
            // The whole library at level 19 would take the reference minutes a run; its slice
            // stands for it there.
            if (level == 19 && set == bench::DataSet::Library)
                continue;
            benchmark::RegisterBenchmark(
                ("BM_ZstdAgainstPeer/" + std::string(bench::dataSetName(set)) + "/level:" + std::to_string(level)).c_str(),
                BM_ZstdAgainstPeer, set, level)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

// `--quick` runs every benchmark on 300,000-byte inputs once, to show that they work.
int main(int argc, char** argv)
{
    g_quick = bench::initializeBenchmarks(argc, argv);
    registerPeerRuns();
    benchmark::RunSpecifiedBenchmarks();
    bench::printPeerTable("zstd encoding", "zstd --single-thread -N");
    benchmark::Shutdown();
    return 0;
}
