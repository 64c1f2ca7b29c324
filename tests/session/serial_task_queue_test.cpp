#include "session/serial_task_queue.h"

#include "base/async.h"
#include "base/errors.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using base::Completer;
using base::Future;
using base::Task;
using session::SerialTaskQueue;
using testsupport::ManualLoop;

namespace {

// A queue whose failure handler records the failure texts.
struct RecordingQueue {
    std::vector<QString> failures;
    SerialTaskQueue queue{[this](const QString& failure) {
        failures.push_back(failure);
        return Future<void>::ready();
    }};
};

}  // namespace

TEST(SerialTaskQueue, NeverStartsATaskInsideRunSerially)
{
    ManualLoop loop;
    RecordingQueue q;
    bool ran = false;
    q.queue.runSerially([&] {
        ran = true;
        return Future<void>::ready();
    });
    EXPECT_FALSE(ran);
    loop.runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST(SerialTaskQueue, AWaitingTaskHoldsBackTheNextOne)
{
    ManualLoop loop;
    RecordingQueue q;
    std::vector<std::string> log;
    Completer<void> gate;
    // A coroutine lambda: its captures must outlive its suspension.
    q.queue.runSerially([&log, gate]() -> Task<void> {
        log.push_back("first start");
        base::Future<void> opened = gate.future();
        co_await opened;
        base::Future<void> waiting = base::delay(1s);
        co_await waiting;
        log.push_back("first end");
    });
    q.queue.runSerially([&log]() -> Task<void> {
        log.push_back("second");
        co_return;
    });
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first start"}));
    gate.complete();
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first start"}));
    loop.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"first start", "first end", "second"}));
}

TEST(SerialTaskQueue, ATaskSubmittedFromATaskRunsAfterThoseQueuedBeforeIt)
{
    ManualLoop loop;
    RecordingQueue q;
    std::vector<int> order;
    q.queue.runSerially([&] {
        order.push_back(1);
        q.queue.runSerially([&] {
            order.push_back(4);
            return Future<void>::ready();
        });
        return Future<void>::ready();
    });
    for (int n : {2, 3}) {
        q.queue.runSerially([&order, n] {
            order.push_back(n);
            return Future<void>::ready();
        });
    }
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(SerialTaskQueue, HandsEveryKindOfFailureToTheHandlerAndCarriesOn)
{
    ManualLoop loop;
    RecordingQueue q;
    q.queue.runSerially([]() -> Task<void> {
        base::Future<void> waiting = base::delay(10ms);
        co_await waiting;
        throw base::FormatError(QStringLiteral("坏数据"));
    });
    q.queue.runSerially([]() -> Future<void> { throw std::runtime_error("factory failed"); });
    q.queue.runSerially([]() -> Task<void> {
        throw base::TimeoutError(QStringLiteral("before the first suspension"));
        co_return;
    });
    q.queue.runSerially([]() -> Future<void> { throw 42; });
    bool last = false;
    q.queue.runSerially([&] {
        last = true;
        return Future<void>::ready();
    });
    ASSERT_TRUE(loop.advanceUntilComplete(q.queue.tail()));
    EXPECT_EQ(q.failures, (std::vector<QString>{QStringLiteral("坏数据"), QStringLiteral("factory failed"),
                                                QStringLiteral("before the first suspension"),
                                                QStringLiteral("unknown error")}));
    EXPECT_TRUE(last);
}

TEST(SerialTaskQueue, WaitsForTheFailureHandlerAndIgnoresItsFailure)
{
    ManualLoop loop;
    std::vector<std::string> log;
    Completer<void> recorded;
    SerialTaskQueue queue([&](const QString&) {
        log.push_back("handler");
        return recorded.future();
    });
    queue.runSerially([] { return Future<void>::failed(std::make_exception_ptr(base::Error(QStringLiteral("x")))); });
    queue.runSerially([&] {
        log.push_back("next");
        return Future<void>::ready();
    });
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"handler"}));
    recorded.fail(base::Error(QStringLiteral("the log is broken")));
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"handler", "next"}));
}

TEST(SerialTaskQueue, TailCoversTheTasksSubmittedBeforeIt)
{
    ManualLoop loop;
    RecordingQueue q;
    EXPECT_TRUE(q.queue.tail().isReady());

    Completer<void> first;
    Completer<void> second;
    q.queue.runSerially([first] { return first.future(); });
    const Future<void> tail = q.queue.tail();
    q.queue.runSerially([second] { return second.future(); });
    const Future<void> laterTail = q.queue.tail();

    loop.runUntilIdle();
    EXPECT_FALSE(tail.isReady());
    first.complete();
    loop.runUntilIdle();
    EXPECT_TRUE(tail.isReady());
    EXPECT_FALSE(laterTail.isReady());
    second.complete();
    loop.runUntilIdle();
    EXPECT_TRUE(laterTail.isReady());
    EXPECT_TRUE(q.queue.tail().isReady());
}

TEST(SerialTaskQueue, DropsTasksNotYetStartedWhenDestroyed)
{
    ManualLoop loop;
    bool ran = false;
    {
        RecordingQueue q;
        q.queue.runSerially([&] {
            ran = true;
            return Future<void>::ready();
        });
    }
    loop.runUntilIdle();
    EXPECT_FALSE(ran);
}
