#include "base/async.h"
#include "support/manual_loop.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using base::Completer;
using base::Future;
using base::Task;
using testsupport::ManualLoop;

namespace {

Task<int> addLater(Future<int> a, Future<int> b)
{
    const int first = co_await a;
    const int second = co_await b;
    co_return first + second;
}

Task<void> record(std::vector<std::string>* log, Future<void> gate, std::string name)
{
    log->push_back(name + " start");
    co_await gate;
    log->push_back(name + " end");
}

Task<int> failing()
{
    base::Future<void> waiting = base::delay(10ms);
    co_await waiting;
    throw base::FormatError(QStringLiteral("bad input"));
}

Task<QString> catchIt()
{
    try {
        base::Future<int> running = failing();
        co_await running;
    } catch (const base::FormatError& error) {
        co_return error.message();
    }
    co_return QString();
}

}  // namespace

TEST(Async, TasksRunEagerlyAndContinuationsRunInCompletionOrder)
{
    ManualLoop loop;
    std::vector<std::string> log;
    Completer<void> first, second;
    auto a = record(&log, first.future(), "a");
    auto b = record(&log, second.future(), "b");
    EXPECT_EQ(log, (std::vector<std::string>{"a start", "b start"}));

    second.complete();
    first.complete();
    // Completing never runs a continuation inside the completing step.
    EXPECT_EQ(log.size(), 2u);
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a start", "b start", "b end", "a end"}));
    EXPECT_TRUE(a.isReady());
    EXPECT_TRUE(b.isReady());
}

TEST(Async, AnyNumberOfAwaitersAlsoAfterCompletion)
{
    ManualLoop loop;
    Completer<int> value;
    auto one = addLater(value.future(), Future<int>::ready(1));
    auto two = addLater(value.future(), value.future());
    value.complete(20);
    auto three = addLater(value.future(), Future<int>::ready(3));
    loop.runUntilIdle();
    EXPECT_EQ(one.result(), 21);
    EXPECT_EQ(two.result(), 40);
    EXPECT_EQ(three.result(), 23);
    EXPECT_THROW(value.complete(1), base::StateError);
}

TEST(Async, ExceptionsPropagateThroughAwait)
{
    ManualLoop loop;
    auto caught = catchIt();
    auto direct = failing();
    loop.advance(10ms);
    EXPECT_EQ(caught.result(), QStringLiteral("bad input"));
    ASSERT_TRUE(direct.hasError());
    EXPECT_THROW(direct.result(), base::FormatError);
}

TEST(Async, CancelledTimersNeverFire)
{
    ManualLoop loop;
    int fired = 0;
    const auto id = loop.startTimer(100ms, [&] { ++fired; });
    loop.startTimer(200ms, [&] { fired += 10; });
    loop.cancelTimer(id);
    loop.cancelTimer(id);
    loop.advance(1s);
    EXPECT_EQ(fired, 10);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(Async, TimeoutFiresInVirtualTimeAndLeavesTheOperationRunning)
{
    ManualLoop loop;
    Completer<int> never;
    auto waited = base::withTimeout(never.future(), 60s, QStringLiteral("too slow"));
    loop.advance(59s);
    EXPECT_FALSE(waited.isReady());
    loop.advance(1s);
    ASSERT_TRUE(waited.hasError());
    EXPECT_EQ(base::errorMessage(waited.error()), QStringLiteral("too slow"));
    // The operation may still finish later; nobody waits for it any more.
    never.complete(5);
    loop.runUntilIdle();
    EXPECT_TRUE(never.future().isReady());

    auto quick = base::withTimeout(Future<int>::ready(7), 60s);
    loop.runUntilIdle();
    EXPECT_EQ(quick.result(), 7);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(Async, PostFromAWorkerThreadRunsOnTheLoop)
{
    ManualLoop loop;
    Completer<std::thread::id> done;
    std::thread worker([&loop, done] {
        loop.post([done] { done.complete(std::this_thread::get_id()); });
    });
    ASSERT_TRUE(loop.runUntilComplete(done.future()));
    worker.join();
    EXPECT_EQ(done.future().result(), std::this_thread::get_id());
}

TEST(Async, UnawaitedFailuresReachTheDiagnosticOutput)
{
    ManualLoop loop;
    QStringList lines;
    base::setDiagnosticSink([&lines](const QString& line) { lines << line; });
    base::unawaited(failing(), QStringLiteral("background save"));
    loop.advance(10ms);
    base::setDiagnosticSink(nullptr);
    EXPECT_EQ(lines, QStringList{QStringLiteral("background save: bad input")});
}

TEST(Async, WhenAllReportsTheFirstFailureInListOrder)
{
    ManualLoop loop;
    Completer<void> a, b;
    auto all = base::whenAll({a.future(), b.future()});
    b.fail(base::StateError(QStringLiteral("b failed")));
    loop.runUntilIdle();
    EXPECT_FALSE(all.isReady());
    a.fail(base::StateError(QStringLiteral("a failed")));
    loop.runUntilIdle();
    EXPECT_EQ(base::errorMessage(all.error()), QStringLiteral("a failed"));
}
