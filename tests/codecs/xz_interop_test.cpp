#include "codecs/xz_encoder.h"

#include "codecs/checksums.h"
#include "peer_tool.h"
#include "test_bytes.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <sstream>

namespace codecs::test {
namespace {

Bytes encodeXz(const Bytes& input, XZCheck check, std::size_t chunkSize)
{
    CollectingSink out;
    XzEncoder encoder(out, check);
    for (std::size_t pos = 0; pos < input.size(); pos += chunkSize)
        encoder.add(std::span(input).subspan(pos, std::min(chunkSize, input.size() - pos)));
    encoder.close();
    return out.joined();
}

std::vector<std::vector<std::string>> robotLines(const Bytes& output)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream text(std::string(output.begin(), output.end()));
    std::string line;
    while (std::getline(text, line)) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        std::string field;
        while (std::getline(columns, field, '\t'))
            fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}

std::string hex(std::span<const std::uint8_t> bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The check value as the peer lists it: CRCs as numbers in hex, the digest byte by byte.
std::string expectedCheckText(XZCheck check, const Bytes& input)
{
    char text[32];
    switch (check) {
    case XZCheck::None:
        return "---";
    case XZCheck::Crc32:
        std::snprintf(text, sizeof text, "%08x", updateCrc32(input));
        return text;
    case XZCheck::Crc64:
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(updateCrc64(input)));
        return text;
    case XZCheck::Sha256: {
        Sha256Check sha;
        sha.update(input);
        return hex(sha.finish());
    }
    }
    return {};
}

TEST(XzInterop, PeerToolReadsEveryCheckKindAndSize)
{
    ASSERT_TRUE(haveTool("xz"));
    const struct {
        XZCheck check;
        const char* name;
    } checks[] = {{XZCheck::None, "None"}, {XZCheck::Crc32, "CRC32"}, {XZCheck::Crc64, "CRC64"}, {XZCheck::Sha256, "SHA-256"}};
    const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 200000, 3u << 20};
    for (const std::size_t size : sizes) {
        const Bytes input = randomBytes(size, size + 1);
        for (const auto& check : checks) {
            SCOPED_TRACE(testing::Message() << size << " bytes, check " << check.name);
            const Bytes stream = encodeXz(input, check.check, size % 3 == 0 ? 4093 : 1 << 20);

            const ToolRun test = runTool({"xz", "-t"}, stream);
            EXPECT_EQ(test.exitCode, 0) << test.errors;
            const ToolRun decoded = runTool({"xz", "-dc"}, stream);
            EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
            EXPECT_TRUE(decoded.output == input);

            const ToolRun list = runTool({"xz", "-lvv", "--robot", "@input"}, stream);
            ASSERT_EQ(list.exitCode, 0) << list.errors;
            int streams = 0;
            int blocks = 0;
            for (const auto& fields : robotLines(list.output)) {
                if (fields.at(0) == "stream") {
                    ++streams;
                    EXPECT_EQ(fields.at(2), size ? "1" : "0");  // blocks in the stream
                    EXPECT_EQ(fields.at(8), check.name);
                }
                if (fields.at(0) != "block")
                    continue;
                ++blocks;
                ASSERT_GE(fields.size(), 16u);
                const std::uint64_t chunks = (size + 65535) / 65536;
                const std::uint64_t dataSize = size + 3 * chunks + 1;
                const std::uint64_t paddedSize = (12 + dataSize + 3) / 4 * 4 + xzCheckSize(check.check);
                EXPECT_EQ(fields[6], std::to_string(paddedSize));
                EXPECT_EQ(fields[7], std::to_string(size));
                EXPECT_EQ(fields[9], check.name);
                EXPECT_EQ(fields[10], expectedCheckText(check.check, input));
                EXPECT_EQ(fields[11], "12");
                EXPECT_EQ(fields[13], std::to_string(dataSize));
                EXPECT_EQ(fields[15], "--lzma2=dict=8MiB");
            }
            EXPECT_EQ(streams, 1);
            EXPECT_EQ(blocks, size ? 1 : 0);
        }
    }
}

TEST(XzInterop, NewXzEncoderUsesCrc64)
{
    ASSERT_TRUE(haveTool("xz"));
    CollectingSink out;
    auto encoder = newXzEncoder(out);
    const Bytes input = randomBytes(1000, 5);
    encoder->add(input);
    encoder->close();
    const ToolRun list = runTool({"xz", "-lvv", "--robot", "@input"}, out.joined());
    ASSERT_EQ(list.exitCode, 0) << list.errors;
    bool sawBlock = false;
    for (const auto& fields : robotLines(list.output))
        if (fields.at(0) == "block") {
            sawBlock = true;
            EXPECT_EQ(fields.at(9), "CRC64");
        }
    EXPECT_TRUE(sawBlock);
}

}  // namespace
}  // namespace codecs::test
