#pragma once

#include "support/manual_loop.h"

#include <chrono>
#include <optional>

namespace testsupport {

// How fast a pause may pass: a pause of d is skipped after d / kPauseSpeedUp
// of real quiet, so a limit made of many pauses still takes a tenth of its
// length in real time.
inline constexpr int kPauseSpeedUp = 10;

// Runs `future` to completion against real peers (processes, sockets, worker
// threads) whose answers take real time, while the code under test also
// waits on virtual timers. Virtual time keeps pace with real time, so a limit
// on a real answer runs out no sooner than it would on the program's own
// clock, however slow the machine. Only a pause (the next timer, due within
// `longestPause`, with nothing to run) is skipped ahead once the loop has been
// quiet for a tenth of it. `longestPause` must be shorter than every limit
// that guards a real answer in the code driven. False when `realLimit` of real
// time passed first.
template <typename T>
bool driveUntilComplete(ManualLoop& loop, const base::Future<T>& future, std::chrono::milliseconds longestPause,
           std::chrono::milliseconds realLimit = std::chrono::seconds(60))
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const auto deadline = Clock::now() + realLimit;
    auto synced = Clock::now();
    // The timer the loop waits for, and since when (real) and from when (virtual).
    std::optional<base::MonotonicTime> awaited;
    Clock::time_point awaitedSince;
    base::MonotonicTime awaitedFrom;
    while (!future.isReady()) {
        loop.runUntil([&future] { return future.isReady(); }, milliseconds(10));
        if (future.isReady())
            break;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        loop.advance(std::chrono::duration_cast<milliseconds>(now - synced));
        synced = now;
        if (future.isReady())
            break;
        const std::optional<milliseconds> next = loop.timeToNextTimer();
        if (!next || *next > longestPause) {
            awaited.reset();
            continue;
        }
        const base::MonotonicTime due = loop.now() + *next;
        if (awaited != due) {
            awaited = due;
            awaitedSince = now;
            awaitedFrom = loop.now();
            continue;
        }
        if (now - awaitedSince >= (due - awaitedFrom) / kPauseSpeedUp) {
            loop.advance(*next);
            awaited.reset();
        }
    }
    return true;
}

}  // namespace testsupport
