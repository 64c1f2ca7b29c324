#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace codecs::test {

struct ToolRun {
    int exitCode = -1;
    std::vector<std::uint8_t> output;
    std::string errors;
};

// Runs a standard tool (xz, bzip2, ...) as a peer: `input` on its standard input, standard output
// and standard error collected. The program is looked up on PATH; when it is missing, the run
// fails the calling test with a message naming the tool and the package to install. An argument
// "@input" stands for the path of a file holding `input`, for tools that want a file name.
ToolRun runTool(const std::vector<std::string>& arguments, std::span<const std::uint8_t> input = {});

// True when the program is on PATH; records a test failure naming it otherwise.
bool haveTool(const std::string& program);

}  // namespace codecs::test
