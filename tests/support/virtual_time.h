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
    // The pause the loop waits for: when it is due (virtual), since when the
    // loop waits for it (real), and from when (virtual).
    bool pausing = false;
    base::MonotonicTime pauseDue{};
    Clock::time_point pausingSince{};
    base::MonotonicTime pausingFrom{};
    while (!future.isReady()) {
        loop.runUntil([&future] { return future.isReady(); }, milliseconds(10));
        if (future.isReady())
            break;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto step = std::chrono::duration_cast<milliseconds>(now - synced);
        loop.advance(step);
        synced += step;
        if (future.isReady())
            break;
        const std::optional<milliseconds> next = loop.timeToNextTimer();
        if (!next || *next > longestPause) {
            pausing = false;
            continue;
        }
        const base::MonotonicTime due = loop.now() + *next;
        if (!pausing || pauseDue != due) {
            pausing = true;
            pauseDue = due;
            pausingSince = now;
            pausingFrom = loop.now();
            continue;
        }
        if (now - pausingSince >= (due - pausingFrom) / kPauseSpeedUp) {
            loop.advance(*next);
            pausing = false;
        }
    }
    return true;
}

}  // namespace testsupport
