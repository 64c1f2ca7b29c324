#include "channel/event_channel.h"

#include "support/manual_loop.h"
#include "transports.h"

#include <gtest/gtest.h>

using channel::EventChannel;
using channel::EventSink;
using channel::Value;
using channel::ValueMap;
using testsupport::ManualLoop;

namespace {

struct Received {
    std::vector<Value> events;
    std::vector<QString> errors;  // "code|message|details"
    int done = 0;
};

class EventChannelTest : public testing::TestWithParam<TransportKind> {
protected:
    ManualLoop loop;
    Transport transport = makeTransport(GetParam());
    EventChannel listener{*transport.caller, QStringLiteral("test/events")};
    EventChannel owner{*transport.answerer, QStringLiteral("test/events")};
    Received received;

    channel::EventSubscription listen(Value arguments = {})
    {
        return listener.listen(
            std::move(arguments), [this](const Value& event) { received.events.push_back(event); },
            [this](const channel::PlatformCallError& error) {
                received.errors.push_back(QStringLiteral("%1|%2|%3").arg(
                    error.code(), error.message(), channel::describeValue(error.details())));
            },
            [this] { ++received.done; });
    }
};

}  // namespace

TEST_P(EventChannelTest, DeliversEventsErrorsAndTheEnd)
{
    std::optional<EventSink> sink;
    Value listenArguments;
    owner.setStreamHandler([&](const Value& arguments, EventSink events) {
        listenArguments = arguments;
        sink = events;
    });
    auto subscription = listen(Value(ValueMap{{"rate", Value(16000)}}));
    loop.runUntilIdle();
    ASSERT_TRUE(sink);
    EXPECT_EQ(listenArguments, Value(ValueMap{{"rate", Value(16000)}}));

    sink->success(Value(1));
    sink->error("device_lost", "gone", Value(3));
    sink->success(Value(QByteArray("\x01\x02")));
    sink->endOfStream();
    sink->success(Value("after the end"));
    loop.runUntilIdle();

    EXPECT_EQ(received.events, (std::vector<Value>{Value(1), Value(QByteArray("\x01\x02"))}));
    EXPECT_EQ(received.errors, (std::vector<QString>{"device_lost|gone|3"}));
    EXPECT_EQ(received.done, 1);
    EXPECT_FALSE(subscription.isActive());
    EXPECT_FALSE(sink->isActive());
}

TEST_P(EventChannelTest, CancelStopsTheStreamOnBothSides)
{
    std::optional<EventSink> sink;
    int cancels = 0;
    owner.setStreamHandler([&](const Value&, EventSink events) { sink = events; }, [&](const Value&) { ++cancels; });
    auto subscription = listen();
    loop.runUntilIdle();
    ASSERT_TRUE(sink);
    sink->success(Value("before"));
    loop.runUntilIdle();

    subscription.cancel();
    sink->success(Value("after"));
    loop.runUntilIdle();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(sink->isActive());
    EXPECT_EQ(received.events, (std::vector<Value>{Value("before")}));
    EXPECT_EQ(received.done, 0);

    // Cancelling twice, or dropping a cancelled subscription, tells the owner nothing more.
    subscription.cancel();
    loop.runUntilIdle();
    EXPECT_EQ(cancels, 1);
}

TEST_P(EventChannelTest, DroppingTheSubscriptionCancelsAndANewListenerReplacesTheOld)
{
    std::vector<EventSink> sinks;
    int cancels = 0;
    owner.setStreamHandler([&](const Value&, EventSink events) { sinks.push_back(events); },
                           [&](const Value&) { ++cancels; });
    {
        auto first = listen();
        loop.runUntilIdle();
    }
    loop.runUntilIdle();
    EXPECT_EQ(cancels, 1);

    auto second = listen();
    loop.runUntilIdle();
    auto third = listen();  // the owner cancels the running stream before starting anew
    loop.runUntilIdle();
    ASSERT_EQ(sinks.size(), 3u);
    EXPECT_EQ(cancels, 2);
    EXPECT_FALSE(sinks[1].isActive());
    EXPECT_TRUE(sinks[2].isActive());
}

TEST_P(EventChannelTest, ARefusedListenEndsTheSubscriptionWithAnError)
{
    owner.setStreamHandler(
        [](const Value&, EventSink) { throw channel::PlatformCallError("no_device", "no speaker", Value()); });
    auto subscription = listen();
    loop.runUntilIdle();
    EXPECT_EQ(received.errors, (std::vector<QString>{"no_device|no speaker|null"}));
    EXPECT_FALSE(subscription.isActive());

    // Nobody owns the stream at all.
    owner.setStreamHandler({});
    received = {};
    auto unanswered = listen();
    loop.runUntilIdle();
    ASSERT_EQ(received.errors.size(), 1u);
    EXPECT_TRUE(received.errors[0].startsWith("error|"));
    EXPECT_FALSE(unanswered.isActive());
}

INSTANTIATE_TEST_SUITE_P(Transports, EventChannelTest,
                         testing::Values(TransportKind::Connected, TransportKind::AppCallsHost,
                                         TransportKind::HostCallsApp),
                         [](const testing::TestParamInfo<TransportKind>& info) { return transportName(info.param); });
