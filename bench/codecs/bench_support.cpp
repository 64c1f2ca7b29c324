#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

ProgramRun runProgram(const std::vector<std::string>& arguments)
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
    ProgramRun run;
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t got = ::read(pipeFds[0], buffer.data(), buffer.size());
        if (got <= 0)
            break;
        run.outputBytes += static_cast<std::size_t>(got);
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
    return run;
}

TimedRun runTimed(const std::vector<std::string>& arguments, const std::string& input, const std::string& output)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed with status " + std::to_string(status));
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    TimedRun run;
    run.seconds = std::chrono::duration<double>(end - start).count();
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

double runWithFiles(const std::vector<std::string>& arguments, const std::string& input, const std::string& output)
{
    return runTimed(arguments, input, output).seconds;
}

Comparison alternate(const Command& ours, const Command& peer, int runs)
{
    runTimed(ours.arguments, ours.input, ours.output);
    runTimed(peer.arguments, peer.input, peer.output);
    std::vector<double> ourTimes, peerTimes, ourCpu, peerCpu;
    for (int i = 0; i < runs; ++i) {
        // Who goes first alternates too, so that neither always follows the other's cache state.
        const bool oursFirst = i % 2 == 0;
        TimedRun a{}, b{};
        if (oursFirst) {
            a = runTimed(ours.arguments, ours.input, ours.output);
            b = runTimed(peer.arguments, peer.input, peer.output);
        } else {
            b = runTimed(peer.arguments, peer.input, peer.output);
            a = runTimed(ours.arguments, ours.input, ours.output);
        }
        ourTimes.push_back(a.seconds);
        ourCpu.push_back(a.cpuSeconds);
        peerTimes.push_back(b.seconds);
        peerCpu.push_back(b.cpuSeconds);
    }
    return {median(ourTimes), median(peerTimes), median(ourCpu), median(peerCpu)};
}

namespace {

// VmHWM of a process in KiB; -1 when it cannot be read (the process has ended).
long highWaterKiB(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* file = std::fopen(path, "r");
    if (!file)
        return -1;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return kib;
}

}  // namespace

double peakResidentMiB(const Command& command)
{
    // The child's own rusage would count the memory it had as a copy of this process before
    // exec; its high-water mark after exec does not, so that is watched instead. A pipe that
    // closes on exec tells when the program has started.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (const auto& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(started[0]);
        const int in = ::open(command.input.c_str(), O_RDONLY);
        const int out = ::open(command.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        const char failed = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(started[1], &failed, 1);
        ::_exit(127);
    }
    ::close(started[1]);
    char byte;
    while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    long peak = 0;
    int status = 0;
    while (true) {
        peak = std::max(peak, highWaterKiB(pid));
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
        ::usleep(1000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command.arguments[0] + " failed with status " + std::to_string(status));
    return static_cast<double>(peak) / 1024.0;
}

namespace {

std::vector<PeerRow>& peerRows()
{
    static std::vector<PeerRow> rows;
    return rows;
}

std::vector<MemoryRow>& memoryRows()
{
    static std::vector<MemoryRow> rows;
    return rows;
}

}  // namespace

void addPeerRow(const PeerRow& row) { peerRows().push_back(row); }
void addMemoryRow(const MemoryRow& row) { memoryRows().push_back(row); }

void printMemoryTable(const std::string& title, const std::string& reference)
{
    std::vector<MemoryRow>& rows = memoryRows();
    if (rows.empty())
        return;
    std::printf("\n%s: peak resident memory (reference: %s)\n", title.c_str(), reference.c_str());
    std::printf("%-24s %10s %10s %10s\n", "what", "input MB", "ours MiB", "ref MiB");
    for (const MemoryRow& row : rows) {
        if (row.peerMiB > 0)
            std::printf("%-24s %10.1f %10.1f %10.1f\n", row.what.c_str(), row.inputMB, row.ourMiB, row.peerMiB);
        else
            std::printf("%-24s %10.1f %10.1f %10s\n", row.what.c_str(), row.inputMB, row.ourMiB, "-");
    }
    std::fflush(stdout);
    rows.clear();
}

void printPeerTable(const std::string& title, const std::string& reference)
{
    std::vector<PeerRow>& rows = peerRows();
    if (rows.empty())
        return;
    std::printf("\n%s (reference: %s; medians of alternating runs; speed = reference time / ours, "
                "cpu = the same for CPU time, size = our output / the reference's)\n",
                title.c_str(), reference.c_str());
    std::printf("%-16s %-8s %9s %10s %10s %7s %7s %7s\n", "data set", "level", "input MB", "ours ms", "ref ms",
                "speed", "cpu", "size");
    for (const PeerRow& row : rows) {
        const Comparison& t = row.times;
        char size[16] = "-";
        if (row.ourBytes > 0 && row.peerBytes > 0)
            std::snprintf(size, sizeof size, "%.4f", static_cast<double>(row.ourBytes) / static_cast<double>(row.peerBytes));
        std::printf("%-16s %-8s %9.1f %10.1f %10.1f %7.2f %7.2f %7s\n", row.dataSet.c_str(), row.level.c_str(),
                    row.inputMB, t.ourSeconds * 1e3, t.peerSeconds * 1e3, t.peerSeconds / t.ourSeconds,
                    t.peerCpuSeconds / std::max(t.ourCpuSeconds, 1e-9), size);
    }
    std::fflush(stdout);
    rows.clear();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool initializeBenchmarks(int argc, char** argv)
{
    bool quick = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick")
            quick = true;
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    return quick;
}

}  // namespace bench
