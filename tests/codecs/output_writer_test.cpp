#include "codecs/output_writer.h"

#include "test_bytes.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

std::vector<std::size_t> pieceSizes(const CollectingSink& sink)
{
    std::vector<std::size_t> sizes;
    for (const auto& piece : sink.pieces)
        sizes.push_back(piece.size());
    return sizes;
}

TEST(EncoderOutputWriter, LargeWriteBypassesTheBufferIn64KiBPieces)
{
    const Bytes data = randomBytes(200000, 3);
    CollectingSink out;
    EncoderOutputWriter writer(out);
    writer.writeBytes(data);
    EXPECT_EQ(pieceSizes(out), (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(writer.bytesWritten(), 200000u);
    writer.flush();
    EXPECT_EQ(out.pieces.size(), 4u);
    EXPECT_TRUE(out.joined() == data);
}

TEST(EncoderOutputWriter, SmallWritesFillTheBufferAndTheRestWaitsForFlush)
{
    const Bytes data = randomBytes(200000, 4);
    CollectingSink out;
    EncoderOutputWriter writer(out);
    for (std::size_t pos = 0; pos < data.size(); pos += 1000)
        writer.writeBytes(std::span(data).subspan(pos, 1000));
    EXPECT_EQ(pieceSizes(out), (std::vector<std::size_t>{65536, 65536, 65536}));
    writer.flush();
    EXPECT_EQ(pieceSizes(out), (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
    EXPECT_TRUE(out.joined() == data);
}

TEST(EncoderOutputWriter, CountsBufferedAndBypassingBytes)
{
    CollectingSink out;
    EncoderOutputWriter writer(out);
    writer.writeByte(1);
    writer.writeUint32LE(0x04030201);
    writer.writeBytes(randomBytes(70000, 5));
    writer.writeBytes({});
    EXPECT_EQ(writer.bytesWritten(), 70005u);
    writer.flush();
    writer.flush();
    const Bytes all = out.joined();
    ASSERT_EQ(all.size(), 70005u);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 5), (Bytes{1, 1, 2, 3, 4}));
}

TEST(EncoderOutputWriter, PiecesStayIntactAfterLaterWrites)
{
    // A downstream may keep the arrays it gets; later writes must not show through them.
    CollectingSink out;
    EncoderOutputWriter writer(out);
    for (int i = 0; i < 65536 * 2 + 10; ++i)
        writer.writeByte(static_cast<std::uint8_t>(i / 65536 + 1));
    writer.flush();
    ASSERT_EQ(pieceSizes(out), (std::vector<std::size_t>{65536, 65536, 10}));
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(std::count(out.pieces[k].begin(), out.pieces[k].end(), std::uint8_t(k + 1)),
                  std::ptrdiff_t(out.pieces[k].size()));
    EXPECT_NE(out.pieces[0].data(), out.pieces[1].data());
}

}  // namespace
}  // namespace codecs::test
