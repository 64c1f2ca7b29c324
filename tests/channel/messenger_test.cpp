#include "channel/messenger.h"

#include "base/errors.h"
#include "support/manual_loop.h"
#include "transports.h"

#include <gtest/gtest.h>

using channel::BinaryMessenger;
using testsupport::ManualLoop;

namespace {

class MessengerTest : public testing::TestWithParam<TransportKind> {
protected:
    ManualLoop loop;
    Transport transport = makeTransport(GetParam());

    // Sends and collects every reply callback invocation.
    std::vector<std::optional<QByteArray>> sendAndCollect(const QString& channel, const QByteArray& message)
    {
        auto replies = std::make_shared<std::vector<std::optional<QByteArray>>>();
        transport.caller->send(channel, message, [replies](std::optional<QByteArray> reply) {
            replies->push_back(std::move(reply));
        });
        loop.runUntilIdle();
        return *replies;
    }
};

}  // namespace

TEST_P(MessengerTest, DeliversMessagesAndRepliesOncePerMessage)
{
    std::vector<QByteArray> received;
    transport.answerer->setHandler("a", [&](const QByteArray& message, BinaryMessenger::ReplyCallback reply) {
        received.push_back(message);
        reply(message + "!");
        reply(QByteArray("ignored second reply"));
    });
    EXPECT_EQ(sendAndCollect("a", "hello"), (std::vector<std::optional<QByteArray>>{QByteArray("hello!")}));
    EXPECT_EQ(sendAndCollect("b", "nobody listens"), (std::vector<std::optional<QByteArray>>{std::nullopt}));

    transport.caller->send("a", QByteArray("no reply wanted"));
    loop.runUntilIdle();
    EXPECT_EQ(received, (std::vector<QByteArray>{"hello", "no reply wanted"}));
}

TEST_P(MessengerTest, EmptyReplyDiffersFromNoReply)
{
    transport.answerer->setHandler("empty", [](const QByteArray& message, BinaryMessenger::ReplyCallback reply) {
        EXPECT_TRUE(message.isEmpty());
        reply(QByteArray());
    });
    transport.answerer->setHandler("none", [](const QByteArray&, BinaryMessenger::ReplyCallback reply) {
        reply(std::nullopt);
    });
    // Dropping the reply callback answers "no reply" rather than leaving the sender waiting.
    transport.answerer->setHandler("dropped", [](const QByteArray&, BinaryMessenger::ReplyCallback) {});

    const auto empty = sendAndCollect("empty", QByteArray());
    ASSERT_EQ(empty.size(), 1u);
    ASSERT_TRUE(empty[0].has_value());
    EXPECT_TRUE(empty[0]->isEmpty());
    EXPECT_EQ(sendAndCollect("none", "x"), (std::vector<std::optional<QByteArray>>{std::nullopt}));
    EXPECT_EQ(sendAndCollect("dropped", "x"), (std::vector<std::optional<QByteArray>>{std::nullopt}));
}

TEST_P(MessengerTest, HandlersCanBeReplacedAndRemovedEvenWhileRunning)
{
    int firstCalls = 0;
    transport.answerer->setHandler("c", [&](const QByteArray&, BinaryMessenger::ReplyCallback reply) {
        ++firstCalls;
        // Replacing itself destroys the closure that is running; the messenger must hold a copy.
        transport.answerer->setHandler("c", [](const QByteArray&, BinaryMessenger::ReplyCallback later) {
            later(QByteArray("second"));
        });
        reply(QByteArray("first"));
    });
    EXPECT_EQ(sendAndCollect("c", "1"), (std::vector<std::optional<QByteArray>>{QByteArray("first")}));
    EXPECT_EQ(sendAndCollect("c", "2"), (std::vector<std::optional<QByteArray>>{QByteArray("second")}));
    EXPECT_EQ(firstCalls, 1);

    transport.answerer->setHandler("c", {});
    EXPECT_EQ(sendAndCollect("c", "3"), (std::vector<std::optional<QByteArray>>{std::nullopt}));
}

TEST_P(MessengerTest, ReplyMayComeInALaterStep)
{
    BinaryMessenger::ReplyCallback kept;
    transport.answerer->setHandler("later", [&](const QByteArray&, BinaryMessenger::ReplyCallback reply) {
        kept = std::move(reply);
    });
    std::optional<std::optional<QByteArray>> reply;
    transport.caller->send("later", "q", [&](std::optional<QByteArray> answer) { reply = answer; });
    loop.runUntilIdle();
    EXPECT_FALSE(reply.has_value());
    ASSERT_TRUE(kept);
    kept(QByteArray("done"));
    loop.runUntilIdle();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, QByteArray("done"));
}

INSTANTIATE_TEST_SUITE_P(Transports, MessengerTest,
                         testing::Values(TransportKind::Connected, TransportKind::AppCallsHost,
                                         TransportKind::HostCallsApp),
                         [](const testing::TestParamInfo<TransportKind>& info) { return transportName(info.param); });

TEST(ConnectedMessengers, DeliverNothingInsideTheSendingStep)
{
    ManualLoop loop;
    auto [a, b] = channel::makeConnectedMessengers();
    bool received = false;
    bool replied = false;
    b->setHandler("x", [&](const QByteArray&, BinaryMessenger::ReplyCallback reply) {
        received = true;
        reply(QByteArray("r"));
    });
    a->send("x", "m", [&](std::optional<QByteArray>) { replied = true; });
    EXPECT_FALSE(received);
    loop.runUntilIdle();
    EXPECT_TRUE(received);
    EXPECT_TRUE(replied);
}

TEST(HostMessenger, ForgetsTheApplicationsHandlersWhenItsMessengerGoes)
{
    ManualLoop loop;
    channel::HostMessenger host;
    EXPECT_EQ(host.api()->version, 1u);
    auto app = channel::messengerFromHostApi(host.api());
    app->setHandler("x", [](const QByteArray&, BinaryMessenger::ReplyCallback reply) { reply(QByteArray("app")); });
    std::vector<std::optional<QByteArray>> replies;
    host.send("x", "m", [&](std::optional<QByteArray> reply) { replies.push_back(reply); });
    app.reset();
    host.send("x", "m", [&](std::optional<QByteArray> reply) { replies.push_back(reply); });
    EXPECT_EQ(replies, (std::vector<std::optional<QByteArray>>{QByteArray("app"), std::nullopt}));
}

TEST(HostMessenger, RefusesAMissingHostInterface)
{
    EXPECT_THROW(channel::messengerFromHostApi(nullptr), base::StateError);
    VqHostApi incomplete{};
    incomplete.version = 1;
    EXPECT_THROW(channel::messengerFromHostApi(&incomplete), base::StateError);
}
