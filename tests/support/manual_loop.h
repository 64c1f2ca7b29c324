#pragma once

#include "base/future.h"
#include "base/loop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace testsupport {

// A loop with virtual time. Nothing runs until the test pumps it; timers fire
// when the test advances time, never by waiting. Qt events are pumped too, so
// real sockets, processes and threads work inside tests.
//
// Constructing one makes it the current loop; destroying it restores the
// previous one.
class ManualLoop final : public base::Loop {
public:
    ManualLoop();
    ~ManualLoop() override;
    ManualLoop(const ManualLoop&) = delete;
    ManualLoop& operator=(const ManualLoop&) = delete;

    void post(base::Work work) override;
    base::TimerId startTimer(std::chrono::milliseconds delay, base::Work fire) override;
    void cancelTimer(base::TimerId id) override;
    base::MonotonicTime now() const override;
    base::WallTime wallNow() const override;

    // Runs posted work (and Qt events) until nothing is left to run now.
    // Returns how many steps ran.
    int runUntilIdle();

    // Moves virtual time forward by `duration`, firing due timers in order and
    // running what they post.
    void advance(std::chrono::milliseconds duration);

    // Pending timers, and the time until the next one fires.
    std::size_t pendingTimers() const;
    std::optional<std::chrono::milliseconds> timeToNextTimer() const;

    // Pumps work, Qt events and real time until `future` completes or
    // `realLimit` of real time has passed; timers fire only when virtual time
    // is advanced. Returns whether it completed.
    template <typename T>
    bool runUntilComplete(const base::Future<T>& future,
                          std::chrono::milliseconds realLimit = std::chrono::seconds(20))
    {
        return pumpUntil([&future] { return future.isReady(); }, realLimit, false);
    }

    // Like runUntilComplete, but when nothing is left to run it jumps virtual
    // time to the next timer, so time-outs fire without real waiting.
    template <typename T>
    bool advanceUntilComplete(const base::Future<T>& future,
                              std::chrono::milliseconds realLimit = std::chrono::seconds(20))
    {
        return pumpUntil([&future] { return future.isReady(); }, realLimit, true);
    }

    // Waits (really) until `done` holds, pumping as runUntilComplete does.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds realLimit = std::chrono::seconds(20));

    // Sets the wall clock that wallNow() reports; it moves with advance().
    void setWallTime(base::WallTime time);

private:
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit,
                   bool jumpTimers);
    bool runOnePosted();
    bool fireNextDueTimer();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<base::Work> m_posted;

    struct Timer {
        base::MonotonicTime due;
        base::Work fire;
    };
    std::map<base::TimerId, Timer> m_timers;
    base::TimerId m_nextTimer = 1;
    base::MonotonicTime m_now;
    base::WallTime m_wallStart;
    base::MonotonicTime m_wallOrigin;
    base::Loop* m_previous = nullptr;
};

}  // namespace testsupport
