// The browser channel's deferred replies over a scripted reader: order, argument checks,
// and an end while a read runs.
#include "host/browser_channel.h"

#include "channel/messenger.h"
#include "platform/accessibility_address.h"
#include "support/manual_loop.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;
using channel::MethodChannel;
using channel::Value;
using testsupport::ManualLoop;

namespace {

// Answers "address N" for window N after a pause; window 0 has no field.
class ScriptedReader final : public platform::AccessibilityReader {
public:
    ScriptedReader(std::shared_ptr<std::atomic<int>> reads, std::shared_ptr<std::atomic<bool>> hold)
        : m_reads(std::move(reads))
        , m_hold(std::move(hold))
    {
    }
    std::optional<QString> firstEditText(std::uint64_t window) override
    {
        ++*m_started;
        std::this_thread::sleep_for(20ms);
        while (*m_hold)
            std::this_thread::sleep_for(1ms);
        ++*m_reads;
        if (window == 0)
            return std::nullopt;
        return QStringLiteral("address %1").arg(window);
    }

    static inline std::shared_ptr<std::atomic<int>> m_started = std::make_shared<std::atomic<int>>(0);

private:
    std::shared_ptr<std::atomic<int>> m_reads;
    std::shared_ptr<std::atomic<bool>> m_hold;
};

// The scheduler's state of a thread of this process: 'R' running, 'S' waiting, ...
char threadState(pid_t thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line[close + 2] : '?';
}

struct BrowserChannelTest : testing::Test {
    ManualLoop loop;
    channel::HostMessenger hostMessenger;
    std::unique_ptr<channel::BinaryMessenger> appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    MethodChannel appBrowser{*appMessenger, QStringLiteral("varnoquin/browser")};
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<host::BrowserChannel> browser = std::make_unique<host::BrowserChannel>(
        hostMessenger, [reads = reads, hold = hold] { return std::make_unique<ScriptedReader>(reads, hold); });
};

}  // namespace

TEST_F(BrowserChannelTest, RepliesComeInTheOrderOfTheCalls)
{
    std::vector<base::Future<Value>> replies;
    for (std::int64_t window : {3, 0, 7, -2})
        replies.push_back(appBrowser.invoke("getUrl", Value(window)));
    for (auto& reply : replies)
        ASSERT_TRUE(loop.runUntilComplete(reply));
    EXPECT_EQ(replies[0].result(), Value("address 3"));
    EXPECT_TRUE(replies[1].result().isNull());
    EXPECT_EQ(replies[2].result(), Value("address 7"));
    // A negative 32-bit handle arrives widened with its sign.
    EXPECT_EQ(replies[3].result(), Value("address 18446744073709551614"));
    EXPECT_EQ(*reads, 4);
}

TEST_F(BrowserChannelTest, AnythingButAnIntegerIsRefusedAtOnce)
{
    for (const Value& argument : {Value("0x2a"), Value(), Value(2.0)}) {
        base::Future<Value> reply = appBrowser.invoke("getUrl", argument);
        ASSERT_TRUE(loop.runUntilComplete(reply));
        try {
            reply.result();
            ADD_FAILURE() << "no error";
        } catch (const channel::PlatformCallError& e) {
            EXPECT_EQ(e.code(), "bad_args");
            EXPECT_EQ(e.message(), QString::fromUtf8("需要窗口句柄"));
        }
    }
    base::Future<Value> other = appBrowser.invoke("getTitle", Value(1));
    ASSERT_TRUE(loop.runUntilComplete(other));
    EXPECT_THROW(other.result(), channel::NotImplementedError);
    EXPECT_EQ(*reads, 0);
}

TEST_F(BrowserChannelTest, WithoutAnAccessibilityBusEveryAnswerIsNull)
{
    browser.reset();
    browser = std::make_unique<host::BrowserChannel>(hostMessenger, [] { return nullptr; });
    base::Future<Value> reply = appBrowser.invoke("getUrl", Value(5));
    ASSERT_TRUE(loop.runUntilComplete(reply));
    EXPECT_TRUE(reply.result().isNull());
}

TEST_F(BrowserChannelTest, AnEndDuringAReadLeavesTheCallsUnanswered)
{
    *hold = true;
    const int startedBefore = *ScriptedReader::m_started;
    base::Future<Value> reading = appBrowser.invoke("getUrl", Value(9));
    base::Future<Value> queued = appBrowser.invoke("getUrl", Value(10));
    ASSERT_TRUE(loop.runUntil([&] { return *ScriptedReader::m_started > startedBefore; }));
    // The end waits for the read in progress, which finishes only once the end waits in its
    // join: then the stop is set, whatever the load of the machine.
    const pid_t ending = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> endStarted{false};
    std::thread release([this, ending, &endStarted] {
        while (!endStarted)
            std::this_thread::sleep_for(1ms);
        while (threadState(ending) != 'S')
            std::this_thread::sleep_for(1ms);
        *hold = false;
    });
    endStarted = true;
    browser.reset();
    release.join();
    loop.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(*reads, 1);  // the queued request was never served
    EXPECT_FALSE(reading.isReady());
    EXPECT_FALSE(queued.isReady());
}
