#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One run of a program whose standard output was counted and discarded.
struct ProgramRun {
    double seconds = 0;
    std::size_t outputBytes = 0;
    double peakMiB = 0;  // peak resident memory
};

// Runs `arguments` (found on PATH when not a path) and waits for it; throws
// when it cannot start or does not exit with 0.
ProgramRun runProgram(const std::vector<std::string>& arguments);

// Runs `arguments` with standard input from the file `input` and standard
// output to the file `output`; returns the wall time in seconds. Throws when
// the program does not exit with 0.
double runWithFiles(const std::vector<std::string>& arguments, const std::string& input, const std::string& output);

// One timed run: wall and CPU seconds (user and system) of the child.
struct TimedRun {
    double seconds = 0;
    double cpuSeconds = 0;
};

// Like runWithFiles, with the child's resource use.
TimedRun runTimed(const std::vector<std::string>& arguments, const std::string& input, const std::string& output);

// A command with its standard input and output files.
struct Command {
    std::vector<std::string> arguments;
    std::string input = "/dev/null";
    std::string output = "/dev/null";
};

// Medians of alternating runs of our command and the reference's, each run once first to warm
// the caches.
struct Comparison {
    double ourSeconds = 0;
    double peerSeconds = 0;
    double ourCpuSeconds = 0;
    double peerCpuSeconds = 0;
};
Comparison alternate(const Command& ours, const Command& peer, int runs);

// The peak resident memory of one run of the command, in MiB: the high-water mark of the
// program's own memory, watched from its start to its end (the memory of the process it was
// started from does not count).
double peakResidentMiB(const Command& command);

// Rows of peak resident memory by input size, printed as one table like the peer rows.
struct MemoryRow {
    std::string what;
    double inputMB = 0;
    double ourMiB = 0;
    double peerMiB = 0;
};
void addMemoryRow(const MemoryRow& row);
void printMemoryTable(const std::string& title, const std::string& reference);

// The rows a benchmark program prints as one table when it ends: per data set and level, our
// time, the reference's, their ratio (reference time over ours: above 1 is faster than the
// reference) and, where both produce an output, the size ratio (ours over the reference's).
struct PeerRow {
    std::string dataSet;
    std::string level;
    double inputMB = 0;
    Comparison times;
    std::uint64_t ourBytes = 0;
    std::uint64_t peerBytes = 0;
};
void addPeerRow(const PeerRow& row);
// Prints the rows under `title` (with the reference named) and forgets them.
void printPeerTable(const std::string& title, const std::string& reference);

double median(std::vector<double> values);

// Takes "--quick" out of the command line (it asks for small inputs run once,
// to show that a benchmark works) and hands the rest to Google Benchmark.
// Returns whether it was given.
bool initializeBenchmarks(int argc, char** argv);

}  // namespace bench
