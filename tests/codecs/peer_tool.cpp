#include "peer_tool.h"

#include "zip_test_support.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace codecs::test {

namespace {

std::string findOnPath(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        const std::filesystem::path candidate = std::filesystem::path(directories.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return {};
}

const char* packageOf(const std::string& program)
{
    if (program == "xz")
        return "xz-utils";
    return program.c_str();
}

std::vector<std::uint8_t> readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

bool haveTool(const std::string& program)
{
    if (!findOnPath(program).empty())
        return true;
    ADD_FAILURE() << "the peer tool '" << program << "' is not installed; install the Debian package "
                  << packageOf(program) << " (scripts/install-deps does)";
    return false;
}

ToolRun runTool(const std::vector<std::string>& arguments, std::span<const std::uint8_t> input)
{
    ToolRun run;
    const std::string program = findOnPath(arguments.at(0));
    if (program.empty()) {
        haveTool(arguments[0]);
        return run;
    }
    const codecs::test::ScratchFolder folder;
    const auto inputPath = folder / "input";
    const auto outputPath = folder / "output";
    const auto errorPath = folder / "errors";
    {
        std::ofstream out(inputPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }

    std::vector<char*> argv;
    std::vector<std::string> resolved = arguments;
    for (auto& argument : resolved)
        if (argument == "@input")
            argument = inputPath.string();
    for (const auto& argument : resolved)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(errno));
    if (pid == 0) {
        const int in = ::open(inputPath.c_str(), O_RDONLY);
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = readAll(outputPath);
    const auto errors = readAll(errorPath);
    run.errors.assign(errors.begin(), errors.end());
    return run;
}

}  // namespace codecs::test
