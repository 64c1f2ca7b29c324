#include "monitor/audio_monitor_stream.h"

#include "support/manual_loop.h"

#include <gtest/gtest.h>

using namespace monitor;

namespace {

TEST(Broadcast, DeliversLaterInOrderAndHonoursCancelAndClose)
{
    testsupport::ManualLoop loop;
    Broadcast<int> stream;
    std::vector<int> first;
    std::vector<int> second;
    const auto a = stream.listen([&first](int v) { first.push_back(v); });
    stream.listen([&second](int v) { second.push_back(v); });
    stream.publish(1);
    EXPECT_TRUE(first.empty());  // never inside publish()
    stream.publish(2);
    loop.runUntilIdle();
    EXPECT_EQ(first, (std::vector{1, 2}));
    stream.publish(3);
    stream.cancel(a);
    stream.publish(4);
    stream.close();  // what was published before the close still arrives
    stream.publish(5);
    loop.runUntilIdle();
    EXPECT_EQ(first, (std::vector{1, 2}));
    EXPECT_EQ(second, (std::vector{1, 2, 3, 4}));
    EXPECT_EQ(stream.listen([](int) {}), 0u);
}

}  // namespace
