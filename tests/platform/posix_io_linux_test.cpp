#include "platform/linux/posix_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<int> g_interruptions{0};

void countInterruption(int)
{
    g_interruptions.fetch_add(1, std::memory_order_relaxed);
}

// A handler installed without SA_RESTART, so that a signal makes a blocked
// read or write return EINTR (or a short count) instead of going on.
class InterruptingSignal {
public:
    InterruptingSignal()
    {
        struct sigaction action {};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &m_previous);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &m_previous, nullptr); }

private:
    struct sigaction m_previous {};
};

}  // namespace

// The write-all and read routines go on after signals and short counts: every byte arrives once,
// in order, through a pipe that is far smaller than what is written.
TEST(PosixIo, WriteAllAndReadSomeSurviveSignalsAndShortCounts)
{
    InterruptingSignal handler;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::uint8_t> sent(8 * 1024 * 1024);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));

    std::atomic<bool> written{false};
    std::atomic<bool> result{false};
    const pthread_t readerThread = ::pthread_self();
    std::vector<std::uint8_t> received;
    std::thread writer([&] {
        result = platform::detail::writeAll(fds[1], sent.data(), sent.size());
        ::close(fds[1]);
        written = true;
    });
    const pthread_t writerThread = writer.native_handle();
    std::thread interrupter([&] {
        while (!written) {
            ::pthread_kill(writerThread, SIGUSR1);
            ::pthread_kill(readerThread, SIGUSR1);
            std::this_thread::yield();
        }
    });
    std::uint8_t chunk[3000];
    for (;;) {
        const ssize_t got = platform::detail::readSome(fds[0], chunk, sizeof chunk);
        ASSERT_GE(got, 0) << "errno " << errno;
        if (got == 0)
            break;
        received.insert(received.end(), chunk, chunk + got);
    }
    writer.join();
    interrupter.join();
    ::close(fds[0]);

    EXPECT_TRUE(result);
    EXPECT_GT(g_interruptions.load(), 0);
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(PosixIo, FailuresReturnWithTheSystemsError)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    void (*const previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(platform::detail::writeAll(fds[1], "x", 1));
    EXPECT_EQ(errno, EPIPE);
    std::signal(SIGPIPE, previous);
    ::close(fds[1]);

    errno = 0;
    EXPECT_EQ(platform::detail::openRetrying("/nonexistent/file", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}
