#include "host/input_channel.h"

#include "channel/messenger.h"
#include "platform/key_events.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

using channel::MethodChannel;
using channel::Value;

TEST(KeyboardTickStore, KeepsTheNewest4096OldestFirst)
{
    host::KeyboardTickStore store;
    for (std::uint64_t tick = 1; tick <= 5000; ++tick)
        store.append(tick);
    const std::vector<std::uint64_t> ticks = store.take();
    ASSERT_EQ(ticks.size(), 4096u);
    EXPECT_EQ(ticks.front(), 5000u - 4096u + 1u);
    EXPECT_EQ(ticks.back(), 5000u);
    EXPECT_TRUE(store.take().empty());
}

TEST(InputChannel, HandsOverTheStoreAndTheClock)
{
    testsupport::ManualLoop loop;
    channel::HostMessenger hostMessenger;
    host::InputChannel input(hostMessenger);
    auto appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    MethodChannel appInput(*appMessenger, QStringLiteral("varnoquin/input"));
    const auto call = [&](const char* method) {
        base::Future<Value> result = appInput.invoke(method);
        EXPECT_TRUE(loop.runUntilComplete(result));
        return result;
    };

    const std::uint64_t before = platform::tickCount64();
    const Value now = call("tickNow").result();
    ASSERT_TRUE(now.isInt());
    EXPECT_GE(static_cast<std::uint64_t>(now.toInt()), before);
    EXPECT_LE(static_cast<std::uint64_t>(now.toInt()), platform::tickCount64());

    input.store().append(7);
    input.store().append(9);
    EXPECT_EQ(call("takeKeyboardTicks").result(), Value(channel::ValueList{Value(7), Value(9)}));
    EXPECT_EQ(call("takeKeyboardTicks").result(), Value(channel::ValueList{}));
    EXPECT_THROW(call("takeMouseTicks").result(), channel::NotImplementedError);
}
