#include "codecs/bzip2_encoder.h"
#include "codecs/xz_encoder.h"

#include "peer_tool.h"
#include "test_bytes.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace codecs::test {
namespace {

const std::string kVqcodec = std::string(VQ_TOOLS_DIR) + "/vqcodec";

template <typename Make>
Bytes encodeWith(Make make, const Bytes& input)
{
    CollectingSink out;
    auto encoder = make(out);
    encoder->add(input);
    encoder->close();
    return out.joined();
}

TEST(VqcodecTool, CompressesStandardInputLikeTheLibrary)
{
    ASSERT_TRUE(haveTool(kVqcodec));
    // More than one 1 MiB read and more than one bzip2 block.
    const Bytes input = textBytes(2300000, 51);
    const ToolRun bzip2 = runTool({kVqcodec, "compress", "bzip2"}, input);
    ASSERT_EQ(bzip2.exitCode, 0) << bzip2.errors;
    EXPECT_TRUE(bzip2.output == encodeWith([](ByteSink& out) { return newBzip2Encoder(out); }, input));
    const ToolRun xz = runTool({kVqcodec, "compress", "xz"}, input);
    ASSERT_EQ(xz.exitCode, 0) << xz.errors;
    EXPECT_TRUE(xz.output == encodeWith([](ByteSink& out) { return newXzEncoder(out); }, input));

    ASSERT_TRUE(haveTool("bzip2"));
    EXPECT_TRUE(runTool({"bzip2", "-dc"}, bzip2.output).output == input);
    ASSERT_TRUE(haveTool("xz"));
    EXPECT_TRUE(runTool({"xz", "-dc"}, xz.output).output == input);
}

TEST(VqcodecTool, BadArgumentsPrintOneLineAndFail)
{
    ASSERT_TRUE(haveTool(kVqcodec));
    const std::vector<std::vector<std::string>> cases = {
        {kVqcodec},
        {kVqcodec, "compress"},
        {kVqcodec, "compress", "lz4"},
        {kVqcodec, "squash", "xz"},
        {kVqcodec, "compress", "xz", "extra"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.size());
        const ToolRun run = runTool(arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.output.empty());
        ASSERT_FALSE(run.errors.empty());
        EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
    }
}

TEST(VqcodecTool, OutputFailureIsReportedOnOneLine)
{
    ASSERT_TRUE(haveTool(kVqcodec));
    const std::string errors = (std::filesystem::temp_directory_path() / ("vqcodec-errors-" + std::to_string(::getpid()))).string();
    const std::string command = "head -c 300000 /dev/zero | " + kVqcodec + " compress bzip2 > /dev/full 2> " + errors;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::ifstream in(errors);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(errors);
    EXPECT_EQ(text.rfind("vqcodec: cannot write the output", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

}  // namespace
}  // namespace codecs::test
