// bench_zip: packs a folder of evidence-like files (JSON-lines logs, JPEG screenshots, WAV clips)
// with `zip -6 -r -q` and with `vqcodec zip` (the project's ZipFileWriter::addDirectory), each in
// its own process, alternating, after a warm-up run of each; prints the median time and the size
// of each archive.
//
//   bench_zip [--size-mib N] [--repetitions N] [--keep FOLDER]
//
// Flags of Google Benchmark (--benchmark_...) are accepted and ignored, so that the common
// benchmark runner can start this program too.

#include <turbojpeg.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    std::uint64_t sizeMiB = 256;
    int repetitions = 5;
    fs::path keep;
};

void writeFile(const fs::path& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// One JSON line of a monitor event, as the session log writes them.
std::string eventLine(std::mt19937_64& random, std::uint64_t sequence)
{
    static const char* const kinds[] = {"foreground_window", "process_started", "clipboard_owner", "idle", "display_count",
                                        "browser_address", "audio_activity"};
    static const char* const programs[] = {"chrome.exe", "code.exe", "explorer.exe", "teams.exe", "notepad.exe"};
    char line[512];
    std::snprintf(line, sizeof line,
                  "{\"seq\":%llu,\"time\":\"2026-03-15T10:%02llu:%02llu.%03lluZ\",\"kind\":\"%s\",\"severity\":\"%s\","
                  "\"data\":{\"program\":\"%s\",\"title\":\"Document %llu - Editor\",\"pid\":%llu},"
                  "\"prev\":\"%016llx%016llx%016llx%016llx\"}\n",
                  static_cast<unsigned long long>(sequence), static_cast<unsigned long long>(sequence / 60 % 60),
                  static_cast<unsigned long long>(sequence % 60), static_cast<unsigned long long>(random() % 1000),
                  kinds[random() % 7], random() % 10 ? "info" : "flag", programs[random() % 5],
                  static_cast<unsigned long long>(random() % 50), static_cast<unsigned long long>(1000 + random() % 9000),
                  static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()));
    return line;
}

// A desktop-like frame: a backdrop gradient, a few windows with title bars and rows of "text".
std::vector<std::uint8_t> desktopFrame(std::mt19937_64& random, int width, int height)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(30 + y * 60 / height);
            p[1] = static_cast<std::uint8_t>(60 + x * 80 / width);
            p[2] = static_cast<std::uint8_t>(120 + (x + y) * 60 / (width + height));
        }
    const int windows = 2 + static_cast<int>(random() % 4);
    for (int w = 0; w < windows; ++w) {
        const int x0 = static_cast<int>(random() % (width / 2));
        const int y0 = static_cast<int>(random() % (height / 2));
        const int x1 = std::min(width, x0 + 300 + static_cast<int>(random() % (width / 2)));
        const int y1 = std::min(height, y0 + 200 + static_cast<int>(random() % (height / 2)));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                const bool title = y < y0 + 28;
                const bool textRow = !title && (y - y0) % 18 < 11 && x > x0 + 12 && x < x1 - 12;
                const bool ink = textRow && (random() % 100) < 35;
                const std::uint8_t value = title ? 200 : ink ? 40 : 250;
                p[0] = value;
                p[1] = value;
                p[2] = title ? 230 : value;
            }
    }
    return rgb;
}

std::vector<std::uint8_t> wavClip(std::mt19937_64& random, double seconds)
{
    const std::uint32_t rate = 16000;
    const auto samples = static_cast<std::uint32_t>(seconds * rate);
    std::vector<std::uint8_t> wav(44 + samples * 2);
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&wav[at], &v, 4); };
    const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&wav[at], &v, 2); };
    std::memcpy(&wav[0], "RIFF", 4);
    put32(4, 36 + samples * 2);
    std::memcpy(&wav[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&wav[36], "data", 4);
    put32(40, samples * 2);
    std::normal_distribution<double> noise(0, 300);
    const double tone = 150 + static_cast<double>(random() % 300);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double speech = (i / 4000) % 3 == 0 ? 0 : 4000 * std::sin(2 * M_PI * tone * i / rate) * std::sin(M_PI * (i % 4000) / 4000.0);
        const auto value = static_cast<std::int16_t>(std::clamp(speech + noise(random), -32768.0, 32767.0));
        put16(44 + i * 2, static_cast<std::uint16_t>(value));
    }
    return wav;
}

std::uint64_t generateFolder(const fs::path& root, std::uint64_t totalBytes)
{
    std::mt19937_64 random(42);
    fs::create_directories(root / "items");
    fs::create_directories(root / "screenshots");
    fs::create_directories(root / "audio");
    tjhandle jpeg = tjInitCompress();
    if (!jpeg)
        throw std::runtime_error("cannot start the JPEG encoder");
    std::uint64_t written = 0;
    std::uint64_t sequence = 0;
    int index = 0;
    while (written < totalBytes) {
        ++index;
        // About half the bytes are screenshots, a third audio and the rest logs, as in a run folder.
        const std::uint64_t pick = random() % 6;
        if (pick < 3) {
            const int width = 1280, height = 800;
            const std::vector<std::uint8_t> frame = desktopFrame(random, width, height);
            unsigned char* out = nullptr;
            unsigned long size = 0;
            if (tjCompress2(jpeg, frame.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0) != 0)
                throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(jpeg));
            char name[64];
            std::snprintf(name, sizeof name, "screenshots/shot-%05d.jpg", index);
            writeFile(root / name, out, size);
            written += size;
            tjFree(out);
        } else if (pick < 5) {
            const std::vector<std::uint8_t> wav = wavClip(random, 5 + static_cast<double>(random() % 20));
            char name[64];
            std::snprintf(name, sizeof name, "audio/clip-%05d.wav", index);
            writeFile(root / name, wav.data(), wav.size());
            written += wav.size();
        } else {
            std::string lines;
            const std::uint64_t count = 2000 + random() % 20000;
            for (std::uint64_t i = 0; i < count; ++i)
                lines += eventLine(random, sequence++);
            char name[64];
            std::snprintf(name, sizeof name, "items/events-%05d.jsonl", index);
            writeFile(root / name, lines.data(), lines.size());
            written += lines.size();
        }
    }
    tjDestroy(jpeg);
    return written;
}

double runProcess(const std::vector<std::string>& arguments, const fs::path& workingFolder)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    if (pid == 0) {
        if (::chdir(workingFolder.c_str()) != 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_", 0) == 0)
            continue;
        if (i + 1 >= argc)
            throw std::runtime_error("missing value for " + arg);
        if (arg == "--size-mib")
            options.sizeMiB = std::stoull(argv[++i]);
        else if (arg == "--repetitions")
            options.repetitions = std::max(1, std::stoi(argv[++i]));
        else if (arg == "--keep")
            options.keep = argv[++i];
        else
            throw std::runtime_error("unknown flag " + arg);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse(argc, argv);
        std::string pattern = (fs::temp_directory_path() / "bench-zip-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        const fs::path scratch = pattern;
        const fs::path folder = options.keep.empty() ? scratch / "run" : options.keep;
        if (!fs::exists(folder / "items")) {
            const std::uint64_t bytes = generateFolder(folder, options.sizeMiB << 20);
            std::printf("generated %s: %.1f MiB\n", folder.c_str(), static_cast<double>(bytes) / 1048576);
        }
        const fs::path zipArchive = scratch / "peer.zip";
        const fs::path ourArchive = scratch / "ours.zip";
        const std::string tool = std::string(VQ_TOOLS_DIR) + "/vqcodec";
        const auto runZip = [&] {
            fs::remove(zipArchive);
            return runProcess({"zip", "-6", "-r", "-q", zipArchive.string(), "."}, folder);
        };
        const auto runOurs = [&] { return runProcess({tool, "zip", folder.string(), ourArchive.string()}, folder); };
        runZip();  // warm caches
        runOurs();
        std::vector<double> zipTimes, ourTimes;
        for (int i = 0; i < options.repetitions; ++i) {
            if (i % 2 == 0) {
                zipTimes.push_back(runZip());
                ourTimes.push_back(runOurs());
            } else {
                ourTimes.push_back(runOurs());
                zipTimes.push_back(runZip());
            }
        }
        const double zipMedian = median(zipTimes), ourMedian = median(ourTimes);
        const auto zipSize = fs::file_size(zipArchive), ourSize = fs::file_size(ourArchive);
        std::printf("zip -6 -r      median %.3f s  size %llu bytes\n", zipMedian, static_cast<unsigned long long>(zipSize));
        std::printf("ZipFileWriter  median %.3f s  size %llu bytes\n", ourMedian, static_cast<unsigned long long>(ourSize));
        std::printf("time ratio %.3f (goal <= 1.10), size ratio %.4f (goal within 1%%)\n", ourMedian / zipMedian,
                    static_cast<double>(ourSize) / static_cast<double>(zipSize));
        std::error_code ignored;
        if (options.keep.empty())
            fs::remove_all(scratch, ignored);
        else {
            fs::remove(zipArchive, ignored);
            fs::remove(ourArchive, ignored);
            fs::remove(scratch, ignored);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_zip: %s\n", e.what());
        return 1;
    }
    return 0;
}
