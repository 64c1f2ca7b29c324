#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace base {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using TimerId = std::uint64_t;
using Work = std::function<void()>;

// The application's event loop: every asynchronous step runs on it, one at a time.
// The application's loop runs on Qt's event loop; tests use a manual loop with
// virtual time (tests/support/manual_loop.h).
class Loop {
public:
    virtual ~Loop() = default;

    // Queues work to run after the current step. Safe from any thread.
    virtual void post(Work work) = 0;

    // Runs `fire` once after `delay` on the monotonic clock. Loop thread only.
    virtual TimerId startTimer(std::chrono::milliseconds delay, Work fire) = 0;

    // Cancelling a timer that fired or was cancelled already does nothing.
    virtual void cancelTimer(TimerId id) = 0;

    // Durations are measured on this clock.
    virtual MonotonicTime now() const = 0;

    // Wall time, only for what goes into records.
    virtual WallTime wallNow() const = 0;
};

// The loop of the application's UI thread. Throws StateError when none is set.
Loop& currentLoop();
bool hasCurrentLoop();

// Sets the process's loop and returns the previous one (nullptr for none).
Loop* setCurrentLoop(Loop* loop);

// A loop that runs on the Qt event loop of the thread that creates it.
class QtLoop final : public Loop {
public:
    QtLoop();
    ~QtLoop() override;
    QtLoop(const QtLoop&) = delete;
    QtLoop& operator=(const QtLoop&) = delete;

    void post(Work work) override;
    TimerId startTimer(std::chrono::milliseconds delay, Work fire) override;
    void cancelTimer(TimerId id) override;
    MonotonicTime now() const override;
    WallTime wallNow() const override;

private:
    struct Impl;
    Impl* m_impl;
};

}  // namespace base
