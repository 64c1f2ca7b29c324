// Our bzip2 encoder against `bzip2 -9 -c`, both run as commands on the same file, side by side.
//
// Each row is one data set (generated or real), whole (several blocks) or its first 800,000 bytes
// (one block). The two commands run in turn, five times each, and the medians count. Reported:
// input MB/s of both, output bytes of both, speed (the peer's time divided by ours) and, for
// one-block rows, whether the two outputs are identical; at the end one table of all rows.
// `--quick` runs small inputs once, to show that the benchmark works.

#include "bench_datasets.h"
#include "bench_support.h"
#include "codecs/byte_writer.h"
#include "codecs/bzip2_encoder.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kOneBlockPrefix = 800000;
constexpr std::size_t kQuickWhole = 300000;
constexpr std::size_t kQuickPrefix = 100000;

bool g_quick = false;
bool g_failed = false;

// True when the run-length stage keeps the whole input in one block.
bool fitsOneBlock(const std::vector<std::uint8_t>& input)
{
    codecs::GrowableByteBuffer header(16);
    codecs::Bzip2BlockCompressor compressor;
    compressor.begin(static_cast<std::int64_t>(input.size()), header);
    for (const std::uint8_t byte : input) {
        compressor.addByte(byte);
        if (compressor.isBlockFull())
            return false;
    }
    return true;
}

void compareWithPeer(benchmark::State& state, bench::DataSet set, std::size_t limit, bool oneBlock)
{
    try {
        const auto input = bench::dataSetFile(set, limit);
        const auto folder = input.parent_path();
        const std::string tag = std::to_string(::getpid());
        const std::string ourOutput = (folder / ("bench-bzip2-ours-" + tag + ".out")).string();
        const std::string peerOutput = (folder / ("bench-bzip2-peer-" + tag + ".out")).string();
        const std::vector<std::string> ours = {std::string(VQ_TOOLS_DIR) + "/vqcodec", "compress", "bzip2"};
        const std::vector<std::string> peer = {"/usr/bin/bzip2", "-9", "-c", input.string()};
        const auto inputBytes = bench::readFile(input);
        const double size = static_cast<double>(inputBytes.size());

        if (oneBlock && !fitsOneBlock(inputBytes)) {
            state.SkipWithError("the one-block input fills more than one block");
            g_failed = true;
            return;
        }
        bool identical = false;
        const int runs = g_quick ? 1 : 5;
        for (auto _ : state) {
            bench::runWithFiles(ours, input.string(), ourOutput);
            bench::runWithFiles(peer, input.string(), peerOutput);
            const bench::Comparison times = bench::alternate({ours, input.string()}, {peer, input.string()}, runs);
            state.SetIterationTime(times.ourSeconds);
            const auto ourBytes = bench::readFile(ourOutput);
            const auto peerBytes = bench::readFile(peerOutput);
            state.counters["in_MBps"] = size / times.ourSeconds / 1e6;
            state.counters["peer_in_MBps"] = size / times.peerSeconds / 1e6;
            state.counters["out_bytes"] = static_cast<double>(ourBytes.size());
            state.counters["peer_out_bytes"] = static_cast<double>(peerBytes.size());
            state.counters["speed"] = times.peerSeconds / times.ourSeconds;
            bench::addPeerRow({bench::dataSetName(set), oneBlock ? "9, 1 blk" : "9", size / 1e6, times, ourBytes.size(),
                               peerBytes.size()});
            identical = ourBytes == peerBytes;
        }
        std::filesystem::remove(ourOutput);
        std::filesystem::remove(peerOutput);
        if (oneBlock) {
            state.counters["identical"] = identical ? 1 : 0;
            if (!identical) {
                state.SkipWithError("the one-block output differs from bzip2 -9");
                g_failed = true;
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        g_failed = true;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    g_quick = bench::initializeBenchmarks(argc, argv);

    for (const bench::DataSet set : bench::kAllDataSets) {
        // bzip2 takes the whole library at about 10 MB/s a run; its slice stands for it.
        if (set == bench::DataSet::Library)
            continue;
        const std::string name = std::string("bzip2_vs_peer/") + bench::dataSetName(set);
        const std::size_t whole = g_quick ? kQuickWhole : 0;
        const std::size_t prefix = g_quick ? kQuickPrefix : kOneBlockPrefix;
        benchmark::RegisterBenchmark((name + "/whole").c_str(), compareWithPeer, set, whole, false)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/first_" + std::to_string(prefix)).c_str(), compareWithPeer, set, prefix, true)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    bench::printPeerTable("bzip2 encoding", "bzip2 -9");
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
