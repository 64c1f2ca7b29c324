#include "channel/method_channel.h"

#include "channel/codec.h"
#include "support/manual_loop.h"
#include "transports.h"

#include <gtest/gtest.h>

using channel::MethodCall;
using channel::MethodChannel;
using channel::MethodResult;
using channel::Value;
using channel::ValueList;
using channel::ValueMap;
using testsupport::ManualLoop;

namespace {

class MethodChannelTest : public testing::TestWithParam<TransportKind> {
protected:
    ManualLoop loop;
    Transport transport = makeTransport(GetParam());
    MethodChannel caller{*transport.caller, QStringLiteral("test/methods")};
    MethodChannel answerer{*transport.answerer, QStringLiteral("test/methods")};

    // Runs the call to completion and returns its future.
    base::Future<Value> call(const QString& method, Value arguments = {})
    {
        base::Future<Value> result = caller.invoke(method, std::move(arguments));
        EXPECT_TRUE(loop.runUntilComplete(result));
        return result;
    }

    template <typename E>
    E failureOf(const base::Future<Value>& result)
    {
        try {
            result.result();
        } catch (const E& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected failure: " << e.what();
            throw;
        }
        ADD_FAILURE() << "the call succeeded";
        throw std::logic_error("no failure");
    }
};

base::Future<MethodResult> ready(MethodResult result)
{
    return base::Future<MethodResult>::ready(std::move(result));
}

}  // namespace

TEST_P(MethodChannelTest, AnswersWithTheHandlersValue)
{
    std::vector<QString> seen;
    answerer.setMethodCallHandler([&](MethodCall call) {
        seen.push_back(call.method);
        return ready(MethodResult::success(Value(ValueList{Value(call.method), call.arguments})));
    });
    const Value arguments(ValueMap{{"tooltip", Value("Varnoquin")}, {"n", Value(7)}});
    EXPECT_EQ(call("echo", arguments).result(), Value(ValueList{Value("echo"), arguments}));
    EXPECT_EQ(call("nothing").result(), Value(ValueList{Value("nothing"), Value()}));
    EXPECT_EQ(seen, (std::vector<QString>{"echo", "nothing"}));
}

TEST_P(MethodChannelTest, ReportsErrorsWithCodeMessageAndDetails)
{
    answerer.setMethodCallHandler([](MethodCall call) {
        if (call.method == QLatin1String("reply"))
            return ready(MethodResult::error("bad_args", "markerDir", Value(ValueList{Value(1)})));
        if (call.method == QLatin1String("throwPlatform"))
            throw channel::PlatformCallError("denied", "not now", Value(true));
        throw base::FormatError("broken input");
    });

    const auto replied = failureOf<channel::PlatformCallError>(call("reply"));
    EXPECT_EQ(replied.code(), "bad_args");
    EXPECT_EQ(replied.message(), "markerDir");
    EXPECT_EQ(replied.details(), Value(ValueList{Value(1)}));

    const auto thrown = failureOf<channel::PlatformCallError>(call("throwPlatform"));
    EXPECT_EQ(thrown.code(), "denied");
    EXPECT_EQ(thrown.message(), "not now");
    EXPECT_EQ(thrown.details(), Value(true));

    const auto other = failureOf<channel::PlatformCallError>(call("throwOther"));
    EXPECT_EQ(other.code(), "error");
    EXPECT_EQ(other.message(), "broken input");
    EXPECT_TRUE(other.details().isNull());
}

TEST_P(MethodChannelTest, NotImplementedIsItsOwnOutcome)
{
    // No handler at all.
    EXPECT_EQ(failureOf<channel::NotImplementedError>(call("anything")).method(), "anything");

    answerer.setMethodCallHandler([](MethodCall call) {
        if (call.method == QLatin1String("known"))
            return ready(MethodResult::success(Value()));
        return ready(MethodResult::notImplemented());
    });
    EXPECT_TRUE(call("known").result().isNull());
    EXPECT_THROW(call("unknown").result(), channel::NotImplementedError);

    answerer.setMethodCallHandler({});
    EXPECT_THROW(call("known").result(), channel::NotImplementedError);
}

TEST_P(MethodChannelTest, HandlerMayAnswerLater)
{
    base::Completer<MethodResult> pending;
    answerer.setMethodCallHandler([&](MethodCall) { return pending.future(); });
    base::Future<Value> result = caller.invoke("slow");
    loop.runUntilIdle();
    EXPECT_FALSE(result.isReady());
    pending.complete(MethodResult::success(Value(42)));
    ASSERT_TRUE(loop.runUntilComplete(result));
    EXPECT_EQ(result.result(), Value(42));
}

TEST_P(MethodChannelTest, HandlerFailingLaterAnswersWithAnError)
{
    base::Completer<MethodResult> pending;
    answerer.setMethodCallHandler([&](MethodCall) { return pending.future(); });
    base::Future<Value> result = caller.invoke("slow");
    loop.runUntilIdle();
    pending.fail(channel::PlatformCallError("late", "too late"));
    ASSERT_TRUE(loop.runUntilComplete(result));
    EXPECT_EQ(failureOf<channel::PlatformCallError>(result).code(), "late");
}

TEST_P(MethodChannelTest, MalformedMessagesFailCleanly)
{
    // A reply that is not an envelope fails the call with a format error.
    transport.answerer->setHandler("test/raw", [](const QByteArray&, channel::BinaryMessenger::ReplyCallback reply) {
        reply(QByteArray("\x09", 1));
    });
    MethodChannel raw(*transport.caller, "test/raw");
    base::Future<Value> result = raw.invoke("x");
    ASSERT_TRUE(loop.runUntilComplete(result));
    EXPECT_THROW(result.result(), base::FormatError);

    // A call that is not an envelope is answered with an error, and the handler never sees it.
    bool handled = false;
    answerer.setMethodCallHandler([&](MethodCall) {
        handled = true;
        return ready(MethodResult::success());
    });
    std::optional<std::optional<QByteArray>> reply;
    transport.caller->send("test/methods", channel::encodeValue(Value(42)),
                           [&](std::optional<QByteArray> answer) { reply = answer; });
    ASSERT_TRUE(loop.runUntil([&] { return reply.has_value(); }));
    ASSERT_TRUE(reply->has_value());
    const ValueList envelope = channel::decodeValue(**reply).toList();
    ASSERT_EQ(envelope.size(), 4u);
    EXPECT_EQ(envelope[1], Value("bad_message"));
    EXPECT_FALSE(handled);
}

INSTANTIATE_TEST_SUITE_P(Transports, MethodChannelTest,
                         testing::Values(TransportKind::Connected, TransportKind::AppCallsHost,
                                         TransportKind::HostCallsApp),
                         [](const testing::TestParamInfo<TransportKind>& info) { return transportName(info.param); });
