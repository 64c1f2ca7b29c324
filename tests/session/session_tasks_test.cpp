#include "session/session_tasks.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/errors.h"
#include "support/manual_loop.h"
#include "support/session_fakes.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using base::Future;
using base::Task;
using session::SessionTasks;
using testsupport::FakeRelayClient;
using testsupport::FakeRelayQueue;
using testsupport::FakeSessionLog;
using testsupport::ManualLoop;

namespace {

class SessionTasksTest : public ::testing::Test {
protected:
    SessionTasksTest()
    {
        base::setDiagnosticSink([this](const QString& line) { diagnostics.push_back(line); });
    }
    ~SessionTasksTest() override { base::setDiagnosticSink({}); }

    // A task that appends one info event of `kind`, as monitoring steps do.
    SessionTasks::TaskFactory appending(const char* kind)
    {
        return [this, kind] { return log.append(QString::fromLatin1(kind), base::Json::object()); };
    }
    static SessionTasks::TaskFactory failing(const char* message)
    {
        return [message]() -> Task<void> {
            base::Future<void> waiting = base::delay(1ms);
            co_await waiting;
            throw base::Error(QString::fromUtf8(message));
        };
    }

    ManualLoop loop;
    FakeSessionLog log;
    std::vector<QString> diagnostics;
    SessionTasks tasks{log.hook()};
};

}  // namespace


TEST_F(SessionTasksTest, RecordsAFailedTaskBeforeTheNextOneRuns)
{
    tasks.runSerially(appending("first"));
    tasks.runSerially(failing("截图失败"));
    tasks.runSerially(appending("third"));
    ASSERT_TRUE(loop.advanceUntilComplete(tasks.tail()));

    EXPECT_EQ(log.kinds(), (std::vector<QString>{QStringLiteral("first"), QStringLiteral("error"),
                                                 QStringLiteral("third")}));
    EXPECT_EQ(base::compactJson(log.appends()[1].data), R"({"error":"截图失败"})");
    EXPECT_EQ(tasks.lastError(), QStringLiteral("截图失败"));
    EXPECT_EQ(diagnostics, (std::vector<QString>{QStringLiteral("监控出错：截图失败")}));
}

TEST_F(SessionTasksTest, AFailingErrorAppendIsSwallowedAndLaterTasksRun)
{
    tasks.runSerially(failing("first failure"));
    tasks.runSerially([this] {
        log.failNext();  // the error append of the next failure fails
        return Future<void>::ready();
    });
    tasks.runSerially(failing("second failure"));
    tasks.runSerially(appending("after"));
    ASSERT_TRUE(loop.advanceUntilComplete(tasks.tail()));

    EXPECT_EQ(log.kinds(), (std::vector<QString>{QStringLiteral("error"), QStringLiteral("after")}));
    EXPECT_EQ(log.attempts(), 3);
    EXPECT_EQ(tasks.lastError(), QStringLiteral("second failure"));
    EXPECT_EQ(diagnostics, (std::vector<QString>{QStringLiteral("监控出错：first failure"),
                                                 QStringLiteral("监控出错：second failure")}));
}

TEST_F(SessionTasksTest, ReportsRelayErrorsOnlyWhileTheSessionRuns)
{
    const auto failure = std::make_exception_ptr(base::Error(QStringLiteral("connection refused")));
    tasks.reportRelayError(QStringLiteral("queue"), failure);  // not started yet
    tasks.setStarted(true);
    tasks.reportRelayError(QStringLiteral("item"), failure);
    tasks.setEnding(true);
    tasks.reportRelayError(QStringLiteral("queue"), failure);  // the end has begun
    ASSERT_TRUE(loop.advanceUntilComplete(tasks.tail()));

    ASSERT_EQ(log.kinds(), (std::vector<QString>{QStringLiteral("relay_error")}));
    EXPECT_EQ(base::compactJson(log.appends()[0].data), R"({"what":"item","error":"connection refused"})");
}

TEST_F(SessionTasksTest, StopsTheQueueThenClosesTheClientOnce)
{
    std::vector<QString> calls;
    auto queue = std::make_shared<FakeRelayQueue>();
    queue->recordCallsIn(&calls);
    auto client = std::make_shared<FakeRelayClient>(nullptr, &calls);
    tasks.setRelayQueue(queue);
    tasks.setRelayClient(client);

    tasks.stopRelayComponents();
    tasks.stopRelayComponents();
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("stopRelayQueue"), QStringLiteral("closeRelayClient")}));
    EXPECT_EQ(tasks.relayQueue(), nullptr);
    EXPECT_EQ(tasks.relayClient(), nullptr);
}

TEST_F(SessionTasksTest, WaitForRelayQueueWithoutADeliveryStopsAtOnce)
{
    auto queue = std::make_shared<FakeRelayQueue>();
    auto client = std::make_shared<FakeRelayClient>(queue);
    tasks.setRelayQueue(queue);
    tasks.setRelayClient(client);

    const Future<void> wait = tasks.waitForRelayQueue(queue);
    loop.runUntilIdle();  // no virtual time passes
    ASSERT_TRUE(wait.isReady());
    EXPECT_FALSE(wait.hasError());
    EXPECT_EQ(queue->stops(), 1);
    EXPECT_EQ(client->closes(), 1);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(SessionTasksTest, WaitForRelayQueueClosesTheClientAfterFifteenSeconds)
{
    auto queue = std::make_shared<FakeRelayQueue>();
    auto client = std::make_shared<FakeRelayClient>();  // closing does not end this delivery
    tasks.setRelayQueue(queue);
    tasks.setRelayClient(client);
    queue->holdDelivery();
    loop.startTimer(20s, [queue] { queue->finishDelivery(); });

    const Future<void> wait = tasks.waitForRelayQueue(queue);
    loop.advance(14'999ms);
    EXPECT_EQ(client->closes(), 0);
    loop.advance(1ms);
    EXPECT_EQ(queue->stops(), 1);
    EXPECT_EQ(client->closes(), 1);
    EXPECT_FALSE(wait.isReady());
    loop.advance(5s);
    ASSERT_TRUE(wait.isReady());
    EXPECT_FALSE(wait.hasError());
}

TEST_F(SessionTasksTest, WaitForRelayQueueEndsWhenTheForcedCloseEndsTheDelivery)
{
    auto queue = std::make_shared<FakeRelayQueue>();
    auto client = std::make_shared<FakeRelayClient>(queue);
    tasks.setRelayQueue(queue);
    tasks.setRelayClient(client);
    queue->holdDelivery();

    const Future<void> wait = tasks.waitForRelayQueue(queue);
    loop.advance(15s);
    ASSERT_TRUE(wait.isReady());
    EXPECT_FALSE(wait.hasError());
    EXPECT_FALSE(queue->isDelivering());
}

TEST_F(SessionTasksTest, WaitForRelayQueuePassesOnAFailedDeliveryAfterStopping)
{
    auto queue = std::make_shared<FakeRelayQueue>();
    auto client = std::make_shared<FakeRelayClient>(queue);
    tasks.setRelayQueue(queue);
    tasks.setRelayClient(client);
    queue->holdDelivery();
    loop.startTimer(5s, [queue] { queue->failDelivery(QStringLiteral("relay answered 500")); });

    const Future<void> wait = tasks.waitForRelayQueue(queue);
    loop.advance(5s);
    ASSERT_TRUE(wait.isReady());
    EXPECT_EQ(base::errorMessage(wait.error()), QStringLiteral("relay answered 500"));
    EXPECT_EQ(queue->stops(), 1);
    EXPECT_EQ(client->closes(), 1);
}
