// Ratio and speed of the zstd encoder next to the zstd tool on the codec benchmark's data sets,
// and micro-benchmarks of the encoder's hot stages.
#include "bench_datasets.h"
#include "codecs/zstd_literals.h"
#include "codecs/zstd_match_state.h"
#include "codecs/zstd_parameters.h"
#include "codecs/zstd_xxhash.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = 0;
    std::size_t outputBytes = 0;
};

// Runs a program with its output counted and discarded.
Run runProgram(const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    Run run;
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t got = ::read(pipeFds[0], buffer.data(), buffer.size());
        if (got <= 0)
            break;
        run.outputBytes += static_cast<std::size_t>(got);
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
            const Run our = runProgram({ours, "--level", std::to_string(level), path});
            const Run peer = runProgram({"zstd", "--single-thread", "-q", "-" + std::to_string(level), "-c", path});
            ourTimes.push_back(our.seconds);
            peerTimes.push_back(peer.seconds);
            ourSize = our.outputBytes;
            peerSize = peer.outputBytes;
        }
        const double ourTime = median(ourTimes), peerTime = median(peerTimes);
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
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick")
            g_quick = true;
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    registerPeerRuns();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
