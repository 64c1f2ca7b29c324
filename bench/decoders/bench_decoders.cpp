// Our decoders against the standard tools, both run as commands on the same warm files.
//
// Data: the codec benchmarks' real data sets (a large shared library whole and a 20 MB slice of
// it, manual pages, the images under /usr/share, random bytes), and two generated ones: evidence-like
// JSON lines (about 200 MB) and x86 code from the machine's shared libraries. Each is compressed
// once with the reference tool and kept in the build tree. A row decodes one file with the
// reference (`zstd -d --no-asyncio`, `xz -d -T1`, `bzip2 -d`: one thread, as ours) and with
// `vqcodec decompress`, standard input from the file, output to /dev/null, in alternating runs;
// the medians count. At the end a table gives per data set and format both times, their ratio
// (the reference's time over ours) and the CPU-time ratio.
//
// Memory: the decoders of zstd, xz and bzip2 at 10 MB, 100 MB and 1 GB of output (the library
// repeated); the 1 GB xz and bzip2 inputs are ten streams of the 100 MB one, one after another.
// Peak resident memory of one run of each side is printed as a second table.
//
// `--quick` uses 300,000-byte sets, 1 MB and 4 MB for memory, and one run each.

#include "bench_datasets.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

bool g_quick = false;
namespace fs = std::filesystem;
constexpr std::size_t kQuickSize = 300000;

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
    const std::size_t target = g_quick ? kQuickSize : (200u << 20);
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
    const std::size_t target = g_quick ? kQuickSize : (60u << 20);
    std::vector<fs::path> libraries;
    for (const auto& item : fs::directory_iterator("/usr/lib/x86_64-linux-gnu"))
        if (item.is_regular_file() && item.path().filename().string().find(".so") != std::string::npos)
            libraries.push_back(item.path());
    std::sort(libraries.begin(), libraries.end());
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    for (const fs::path& library : libraries) {
        if (written >= target)
            break;
        const std::vector<std::uint8_t> bytes = bench::readFile(library);
        const std::size_t n = std::min(bytes.size(), target - written);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    return path;
}

fs::path compressed(const fs::path& input, const std::string& suffix, const std::vector<std::string>& tool)
{
    const fs::path path = input.string() + suffix;
    if (!fs::exists(path)) {
        const fs::path partial = path.string() + ".partial";
        bench::runWithFiles(tool, input.string(), partial.string());
        fs::rename(partial, path);
    }
    return path;
}

struct Format {
    const char* name;
    const char* suffix;
    std::vector<std::string> compress;
    std::vector<std::string> peer;
    const char* ours;
};

const std::vector<Format>& formats()
{
    static const std::vector<Format> list = {
        {"zstd-3", ".3.zst", {"zstd", "-q", "-3", "-T1", "-c"}, {"zstd", "-q", "-d", "-c", "--no-asyncio"}, "zstd"},
        {"zstd-19", ".19.zst", {"zstd", "-q", "-19", "-T1", "-c"}, {"zstd", "-q", "-d", "-c", "--no-asyncio"}, "zstd"},
        {"xz-6", ".xz", {"xz", "-6", "-T1", "-c"}, {"xz", "-d", "-T1", "-c"}, "xz"},
        {"bzip2-9", ".bz2", {"bzip2", "-9", "-c"}, {"bzip2", "-d", "-c"}, "bzip2"},
    };
    return list;
}

std::vector<std::string> ours(const char* format) { return {std::string(VQ_TOOLS_DIR) + "/vqcodec", "decompress", format}; }

void compare(benchmark::State& state, std::string dataSet, fs::path input, Format format)
{
    try {
        const fs::path file = compressed(input, format.suffix, format.compress);
        const double decodedMB = static_cast<double>(fs::file_size(input)) / 1e6;
        const bench::Command our{ours(format.ours), file.string()};
        const bench::Command peer{format.peer, file.string()};
        for (auto _ : state) {
            const bench::Comparison times = bench::alternate(our, peer, g_quick ? 1 : 5);
            state.SetIterationTime(times.ourSeconds);
            state.counters["out_MBps"] = decodedMB / times.ourSeconds;
            state.counters["peer_out_MBps"] = decodedMB / times.peerSeconds;
            state.counters["speed"] = times.peerSeconds / times.ourSeconds;
            bench::addPeerRow({dataSet, format.name, decodedMB, times, 0, 0});
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// The library repeated to `size` bytes.
fs::path repeatedLibrary(std::size_t size)
{
    const fs::path path = dataFolder() / ("library-repeated-" + std::to_string(size) + ".bin");
    if (fs::exists(path))
        return path;
    const std::vector<std::uint8_t> library =
        bench::readFile(bench::dataSetFile(bench::DataSet::Library, g_quick ? 1'000'000 : 0));
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        for (std::size_t written = 0; written < size;) {
            const std::size_t n = std::min(library.size(), size - written);
            out.write(reinterpret_cast<const char*>(library.data()), static_cast<std::streamsize>(n));
            written += n;
        }
    }
    fs::rename(partial, path);
    return path;
}

// `copies` streams of `stream`, one after another.
fs::path concatenated(const fs::path& stream, int copies, const std::string& suffix)
{
    const fs::path path = dataFolder() / ("concatenated-" + std::to_string(copies) + "x-" + stream.filename().string() + suffix);
    if (fs::exists(path))
        return path;
    const std::vector<std::uint8_t> bytes = bench::readFile(stream);
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        for (int i = 0; i < copies; ++i)
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    fs::rename(partial, path);
    return path;
}

void memoryRows(benchmark::State& state)
{
    try {
        const std::vector<std::size_t> sizes =
            g_quick ? std::vector<std::size_t>{1'000'000, 4'000'000} : std::vector<std::size_t>{10'000'000, 100'000'000, 1'000'000'000};
        for (auto _ : state) {
            for (const Format& format : formats()) {
                if (std::string(format.name) == "zstd-19")
                    continue;
                for (const std::size_t size : sizes) {
                    fs::path file;
                    const bool spliced = size == 1'000'000'000 && std::string(format.ours) != "zstd";
                    if (spliced)
                        file = concatenated(compressed(repeatedLibrary(size / 10), format.suffix, format.compress), 10, format.suffix);
                    else
                        file = compressed(repeatedLibrary(size), format.suffix, format.compress);
                    const double ourMiB = bench::peakResidentMiB({ours(format.ours), file.string()});
                    const double peerMiB = bench::peakResidentMiB({format.peer, file.string()});
                    bench::addMemoryRow({format.name, static_cast<double>(size) / 1e6, ourMiB, peerMiB});
                }
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void registerRows()
{
    struct Set {
        std::string name;
        fs::path file;
    };
    std::vector<Set> sets;
    for (const bench::DataSet set : bench::kRealDataSets)
        sets.push_back({bench::dataSetName(set), bench::dataSetFile(set, g_quick ? kQuickSize : 0)});
    sets.push_back({"evidence", evidenceFile()});
    for (const Set& set : sets)
        for (const Format& format : formats())
            benchmark::RegisterBenchmark((std::string(format.name) + "/" + set.name).c_str(),
                                         [set, format](benchmark::State& state) { compare(state, set.name, set.file, format); })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    // Two rows of their own: the x86 filter on code, and a window of 128 MiB.
    const Format x86{"xz-6-x86", ".x86.xz", {"xz", "--x86", "--lzma2=preset=6", "-T1", "-c"}, {"xz", "-d", "-T1", "-c"}, "xz"};
    const Format long27{"zstd-long27", ".long.zst", {"zstd", "-q", "--long=27", "-T1", "-c"},
                        {"zstd", "-q", "-d", "--long=27", "-c", "--no-asyncio"}, "zstd"};
    const fs::path code = codeFile();
    const fs::path evidence = evidenceFile();
    benchmark::RegisterBenchmark("xz-6-x86/code", [code, x86](benchmark::State& state) { compare(state, "code", code, x86); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("zstd-long27/evidence",
                                 [evidence, long27](benchmark::State& state) { compare(state, "evidence", evidence, long27); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memory", memoryRows)->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    g_quick = bench::initializeBenchmarks(argc, argv);
    registerRows();
    benchmark::RunSpecifiedBenchmarks();
    bench::printPeerTable("decoding", "zstd -d --no-asyncio, xz -d -T1, bzip2 -d");
    bench::printMemoryTable("decoding", "the same tools");
    benchmark::Shutdown();
    return 0;
}
