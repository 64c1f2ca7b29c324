#include "codecs/bzip2_block_sort.h"

#include "test_bytes.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <numeric>

namespace codecs::test {
namespace {

struct Sorted {
    Bzip2SortResult result;
    std::vector<std::uint32_t> order;
};

Sorted sortBlock(const Bytes& input)
{
    Bytes block(input);
    block.resize(input.size() + kBzip2Overshoot);
    Bzip2SortWork work(input.size());
    Sorted sorted;
    sorted.result = bzip2BlockSort(block.data(), static_cast<std::int32_t>(input.size()), work);
    sorted.order.assign(work.order.begin(), work.order.begin() + static_cast<std::ptrdiff_t>(input.size()));
    EXPECT_TRUE(std::equal(input.begin(), input.end(), block.begin())) << "the block bytes changed";
    return sorted;
}

// Compares the rotations at a and b over `length` positions.
int compareRotations(const Bytes& block, std::size_t a, std::size_t b, std::size_t length)
{
    const std::size_t n = block.size();
    for (std::size_t k = 0; k < length; ++k) {
        const std::uint8_t x = block[(a + k) % n];
        const std::uint8_t y = block[(b + k) % n];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::vector<std::uint32_t> naiveOrder(const Bytes& block)
{
    std::vector<std::uint32_t> order(block.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return compareRotations(block, a, b, block.size()) < 0;
    });
    return order;
}

Bytes periodic(std::size_t count, std::string_view pattern)
{
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
    return out;
}

TEST(Bzip2BlockSort, OrdersDistinctRotationsLikeAPlainSort)
{
    const struct {
        const char* name;
        Bytes block;
        Bzip2SortMethod method;
    } cases[] = {
        {"one byte", {42}, Bzip2SortMethod::Fallback},
        {"two bytes", {2, 1}, Bzip2SortMethod::Fallback},
        {"random 9999", randomBytes(9999, 1), Bzip2SortMethod::Fallback},
        {"random 10000", randomBytes(10000, 2), Bzip2SortMethod::Main},
        {"text 9999", textBytes(9999, 3), Bzip2SortMethod::Fallback},
        {"text 60000", textBytes(60000, 4), Bzip2SortMethod::Main},
        {"all byte values", [] { Bytes b(256 * 50); for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256); return b; }(), Bzip2SortMethod::Main},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Sorted sorted = sortBlock(c.block);
        ASSERT_TRUE(sorted.result.ok);
        EXPECT_EQ(sorted.result.method, c.method);
        EXPECT_TRUE(sorted.order == naiveOrder(c.block));
        EXPECT_EQ(sorted.order[sorted.result.originPointer], 0u);
    }
}

TEST(Bzip2BlockSort, SingleByteIsItsOwnOrigin)
{
    const Sorted sorted = sortBlock({7});
    ASSERT_TRUE(sorted.result.ok);
    EXPECT_EQ(sorted.order, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(sorted.result.originPointer, 0u);
}

TEST(Bzip2BlockSort, PeriodicBlockExhaustsTheBudgetAndFallsBack)
{
    // Rotations a period apart are identical, so the main sort's comparisons run through the
    // whole block until the budget is spent.
    for (const std::string_view pattern : {std::string_view("abcabd"), std::string_view("ab"), std::string_view("0123456789abcdefghij")}) {
        SCOPED_TRACE(pattern);
        const Bytes block = periodic(60000, pattern);
        const Sorted sorted = sortBlock(block);
        ASSERT_TRUE(sorted.result.ok);
        EXPECT_EQ(sorted.result.method, Bzip2SortMethod::MainThenFallback);
        EXPECT_EQ(sorted.order[sorted.result.originPointer], 0u);
        std::vector<std::uint32_t> seen(sorted.order);
        std::sort(seen.begin(), seen.end());
        std::vector<std::uint32_t> all(block.size());
        std::iota(all.begin(), all.end(), 0u);
        ASSERT_TRUE(seen == all);
        // Rotations agree over their first two periods exactly when they are identical.
        for (std::size_t i = 1; i < block.size(); ++i)
            ASSERT_LE(compareRotations(block, sorted.order[i - 1], sorted.order[i], 2 * pattern.size()), 0) << i;
    }
}

}  // namespace
}  // namespace codecs::test
