#pragma once

#include <cstddef>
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

double median(std::vector<double> values);

// Takes "--quick" out of the command line (it asks for small inputs run once,
// to show that a benchmark works) and hands the rest to Google Benchmark.
// Returns whether it was given.
bool initializeBenchmarks(int argc, char** argv);

}  // namespace bench
