// Our decoders against the standard tools, both run as commands on the same warm files.
//
// At start it generates evidence-like data (JSON lines and text, about 200 MB) and an x86 corpus
// from the machine's shared libraries, and compresses them with the tools. Each row decodes one
// file with the peer (`xz -d -T1`, `bzip2 -d`, `zstd -d`) and with `vqcodec decompress`, output to
// /dev/null, alternating, several times; the medians count. Reported: MB/s of decoded output for
// both and the ratio (our speed over the peer's). `--quick` uses a few MB and one run each.

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool g_quick = false;
namespace fs = std::filesystem;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

fs::path dataFolder()
{
    fs::path folder = fs::path(VQ_BENCH_DATA_DIR) / (g_quick ? "quick" : "full");
    fs::create_directories(folder);
    return folder;
}

// JSON lines of monitor events and log text, like a run's evidence.
fs::path evidenceFile()
{
    const fs::path path = dataFolder() / "evidence.jsonl";
    if (fs::exists(path))
        return path;
    const std::size_t target = g_quick ? (4u << 20) : (200u << 20);
    static const char* words[] = {"focus", "lost", "window", "keyboard", "session", "proctor", "exam", "audio",
                                  "the", "of", "and", "browser", "address", "screen", "capture", "flag"};
    std::mt19937_64 random(7);
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    for (std::uint64_t seq = 0; written < target; ++seq) {
        std::string line = "{\"seq\":" + std::to_string(seq) + ",\"time\":\"2026-12-31T10:" +
                           std::to_string(10 + seq % 50) + ":" + std::to_string(10 + seq % 49) + "." +
                           std::to_string(100 + seq % 900) + "Z\",\"kind\":\"" + words[random() % 16] + "\",\"text\":\"";
        for (int w = 0, n = static_cast<int>(3 + random() % 12); w < n; ++w)
            line += std::string(words[random() % 16]) + (w + 1 < n ? " " : "");
        line += "\",\"severity\":\"" + std::string(random() % 5 ? "info" : "flag") + "\"}\n";
        out << line;
        written += line.size();
    }
    return path;
}

// Code from the machine's shared libraries.
fs::path codeFile()
{
    const fs::path path = dataFolder() / "code.bin";
    if (fs::exists(path))
        return path;
    const std::size_t target = g_quick ? (4u << 20) : (60u << 20);
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    for (const auto& item : fs::directory_iterator("/usr/lib/x86_64-linux-gnu")) {
        if (written >= target)
            break;
        if (!item.is_regular_file() || item.path().filename().string().find(".so") == std::string::npos)
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t n = std::min(bytes.size(), target - written);
        out.write(bytes.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    return path;
}

fs::path compressed(const fs::path& input, const std::string& suffix, const std::vector<std::string>& tool)
{
    const fs::path path = input.string() + suffix;
    if (!fs::exists(path))
        bench::runWithFiles(tool, input.string(), path.string());
    return path;
}

void compare(benchmark::State& state, const fs::path& file, std::vector<std::string> peer, const std::string& format,
             std::uintmax_t decodedSize)
{
    try {
        const std::vector<std::string> ours = {std::string(VQ_TOOLS_DIR) + "/vqcodec", "decompress", format};
        const int runs = g_quick ? 1 : 5;
        std::vector<double> ourTimes;
        std::vector<double> peerTimes;
        for (auto _ : state) {
            bench::runWithFiles(ours, file.string(), "/dev/null");  // warm-up
            for (int run = 0; run < runs; ++run) {
                peerTimes.push_back(bench::runWithFiles(peer, file.string(), "/dev/null"));
                ourTimes.push_back(bench::runWithFiles(ours, file.string(), "/dev/null"));
            }
            state.SetIterationTime(median(ourTimes));
        }
        const double size = static_cast<double>(decodedSize);
        state.counters["out_MBps"] = size / median(ourTimes) / 1e6;
        state.counters["peer_out_MBps"] = size / median(peerTimes) / 1e6;
        state.counters["ratio"] = median(peerTimes) / median(ourTimes);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void registerRows()
{
    const fs::path evidence = evidenceFile();
    const fs::path code = codeFile();
    const auto evidenceSize = fs::file_size(evidence);
    const auto codeSize = fs::file_size(code);
    struct Row {
        const char* name;
        fs::path file;
        std::vector<std::string> peer;
        const char* format;
        std::uintmax_t size;
    };
    const std::vector<Row> rows = {
        {"xz-6/evidence", compressed(evidence, ".xz", {"xz", "-6", "-T1", "-c"}), {"xz", "-d", "-T1", "-c"}, "xz", evidenceSize},
        {"xz-6-x86/code", compressed(code, ".x86.xz", {"xz", "--x86", "--lzma2=preset=6", "-T1", "-c"}), {"xz", "-d", "-T1", "-c"}, "xz", codeSize},
        {"bzip2-9/evidence", compressed(evidence, ".bz2", {"bzip2", "-9", "-c"}), {"bzip2", "-d", "-c"}, "bzip2", evidenceSize},
        {"zstd-3/evidence", compressed(evidence, ".3.zst", {"zstd", "-q", "-3", "-c"}), {"zstd", "-q", "-d", "-c"}, "zstd", evidenceSize},
        {"zstd-19/evidence", compressed(evidence, ".19.zst", {"zstd", "-q", "-19", "-c"}), {"zstd", "-q", "-d", "-c"}, "zstd", evidenceSize},
        {"zstd-long27/evidence", compressed(evidence, ".long.zst", {"zstd", "-q", "--long=27", "-c"}),
         {"zstd", "-q", "-d", "--long=27", "-c"}, "zstd", evidenceSize},
    };
    for (const Row& row : rows) {
        benchmark::RegisterBenchmark(row.name, [row](benchmark::State& state) { compare(state, row.file, row.peer, row.format, row.size); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    g_quick = bench::initializeBenchmarks(argc, argv);
    registerRows();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
