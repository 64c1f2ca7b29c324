#include "codecs/checksums.h"

#include "test_bytes.h"
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

namespace codecs::test {
namespace {

// zlib and OpenSSL are the oracles here; the codec library uses neither.
std::uint32_t zlibCrc32(std::span<const std::uint8_t> data, std::uint32_t start)
{
    return static_cast<std::uint32_t>(::crc32(start, data.data(), static_cast<uInt>(data.size())));
}

Sha256Check::Digest opensslSha256(std::span<const std::uint8_t> data)
{
    Sha256Check::Digest digest{};
    SHA256(data.data(), data.size(), digest.data());
    return digest;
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

TEST(Checksums, MatchPublishedCheckValues)
{
    const auto digits = asBytes("123456789");
    EXPECT_EQ(updateCrc32(digits), 0xCBF43926u);
    EXPECT_EQ(updateCrc64(digits), 0x995DC9BBDF1939FAull);
    Bzip2Crc bzip2;
    for (const std::uint8_t b : digits)
        bzip2.update(b);
    EXPECT_EQ(bzip2.finalValue(), 0xFC891918u);
    EXPECT_EQ(updateCrc32({}), 0u);
    EXPECT_EQ(updateCrc64({}), 0u);

    Sha256Check sha;
    sha.update(asBytes("abc"));
    EXPECT_EQ(hex(sha.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crc32, EqualsZlibForEveryLengthAndAlignment)
{
    const Bytes data = randomBytes(65537 + 16, 11);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 400; ++n)
        lengths.push_back(n);
    lengths.push_back(4096);
    lengths.push_back(65537);
    for (const std::uint32_t start : {0u, 0x12345678u}) {
        for (const std::size_t offset : {0, 1, 3, 5, 7}) {
            for (const std::size_t n : lengths) {
                const auto slice = std::span(data).subspan(offset, n);
                ASSERT_EQ(updateCrc32(slice, start), zlibCrc32(slice, start))
                    << "length " << n << " offset " << offset << " start " << start;
            }
        }
    }
}

TEST(Crc32, ChainedCallsAcrossMethodBoundariesEqualOneCall)
{
    const Bytes data = randomBytes(300, 12);
    const std::span all(data);
    for (const std::size_t n : {0, 1, 7, 8, 31, 32, 33, 72, 73, 104, 105}) {
        for (const std::size_t split : {std::size_t(0), std::size_t(5), n / 2, n}) {
            if (split > n)
                continue;
            SCOPED_TRACE(testing::Message() << n << " split at " << split);
            const std::uint32_t whole = updateCrc32(all.subspan(1, n));
            EXPECT_EQ(updateCrc32(all.subspan(1 + split, n - split), updateCrc32(all.subspan(1, split))), whole);
        }
    }
    EXPECT_EQ(updateCrc32(all.subspan(5, 73), updateCrc32(all.first(5))), updateCrc32(all.first(78)));
}

TEST(Crc64, ChainsAndKeepsItsCheckBytesLittleEndian)
{
    const Bytes data = randomBytes(1000, 13);
    for (const std::size_t split : {0, 1, 7, 8, 9, 500, 999}) {
        Crc64Check check;
        check.update(std::span(data).first(split));
        check.update(std::span(data).subspan(split));
        EXPECT_EQ(check.value(), updateCrc64(data));
    }
    Crc64Check digits;
    digits.update(asBytes("123456789"));
    EXPECT_EQ(digits.bytes(), (std::array<std::uint8_t, 8>{0xFA, 0x39, 0x19, 0xDF, 0xBB, 0xC9, 0x5D, 0x99}));
}

TEST(Sha256Check, EqualsOpensslAroundBlockBoundaries)
{
    const Bytes data = randomBytes(300, 14);
    for (const std::size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
        SCOPED_TRACE(n);
        const auto message = std::span(data).first(n);
        const auto expected = opensslSha256(message);
        Sha256Check whole;
        whole.update(message);
        EXPECT_EQ(whole.finish(), expected);
        // Updates that straddle the 64-byte blocks buffer and compress the same way.
        Sha256Check pieces;
        for (std::size_t pos = 0; pos < n; pos += 7)
            pieces.update(message.subspan(pos, std::min<std::size_t>(7, n - pos)));
        EXPECT_EQ(pieces.finish(), expected);
    }
}

TEST(Sha256Check, FinishStartsOver)
{
    Sha256Check sha;
    sha.update(asBytes("abc"));
    sha.finish();
    EXPECT_EQ(hex(sha.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    sha.update(asBytes("abc"));
    sha.reset();
    EXPECT_EQ(hex(sha.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(XZCheck, IdsAndFieldSizes)
{
    const struct {
        XZCheck check;
        int id;
        std::size_t size;
    } cases[] = {{XZCheck::None, 0, 0}, {XZCheck::Crc32, 1, 4}, {XZCheck::Crc64, 4, 8}, {XZCheck::Sha256, 10, 32}};
    for (const auto& c : cases) {
        EXPECT_EQ(xzCheckId(c.check), c.id);
        EXPECT_EQ(xzCheckSize(c.check), c.size);
    }
}

}  // namespace
}  // namespace codecs::test
