#include "codecs/byte_writer.h"

#include "test_bytes.h"
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

TEST(GrowableByteBuffer, GrowsToTwiceItsCapacityOrWhatIsNeeded)
{
    const struct {
        std::size_t initial;
        std::size_t firstWrite;
        std::size_t secondWrite;
        std::size_t capacityAfter;
    } cases[] = {
        {GrowableByteBuffer::kDefaultCapacity, 32768, 1, 65536},
        {0, 0, 1, 32768},
        {0, 0, 40000, 40000},
        {100, 60, 50, 200},
        {100, 60, 500, 560},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << " + " << c.firstWrite << " + " << c.secondWrite);
        GrowableByteBuffer buffer(c.initial);
        EXPECT_EQ(buffer.capacity(), c.initial);
        const Bytes first = randomBytes(c.firstWrite, 1);
        const Bytes second = randomBytes(c.secondWrite, 2);
        buffer.writeBytes(first);
        buffer.writeBytes(second);
        EXPECT_EQ(buffer.capacity(), c.capacityAfter);
        Bytes expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        const auto bytes = buffer.takeBytes();
        EXPECT_TRUE(Bytes(bytes.begin(), bytes.end()) == expected);
    }
}

TEST(GrowableByteBuffer, TakeBytesIsAViewAndWritesAreLittleEndian)
{
    GrowableByteBuffer buffer(4);
    buffer.writeUint32LE(0xA1B2C3D4);
    const auto view = buffer.takeBytes();
    EXPECT_EQ(view.data(), buffer.takeBytes().data());
    EXPECT_EQ(Bytes(view.begin(), view.end()), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
    buffer.writeByte(7);
    buffer.writeBytes(asBytes("abc"), 2);
    EXPECT_EQ(buffer.length(), 7u);
    EXPECT_EQ(buffer.capacity(), 8u);
    EXPECT_EQ(buffer.takeBytes().back(), 'b');
}

}  // namespace
}  // namespace codecs::test
