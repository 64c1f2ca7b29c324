#pragma once

#include "base/json.h"
#include "base/loop.h"
#include "session/monitor_event_record.h"
#include "monitor/system_snapshot.h"
#include "session/session_descriptor.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace monitor {

// What a session's evidence may weigh in all (14 MiB), reported as `budget`.
inline constexpr std::int64_t kEvidenceBudget = 14'680'064;
// Flagged events keep small screenshots up to 107 % of the budget.
inline constexpr double kFlaggedOverrun = kEvidenceBudget * 1.07;
// Clips of unflagged observations drop to 8 kHz from 90 % of the budget on.
inline constexpr double kReducedClipCost = kEvidenceBudget * 0.9;
inline constexpr int kDefaultScreenshotsPerMinute = 6;
inline constexpr std::chrono::seconds kScreenshotSlotWindow{60};
inline constexpr std::chrono::hours kDefaultSessionLength{3};
inline constexpr std::chrono::seconds kFollowUpDelay{3};
inline constexpr int kFullClipRate = 16000;
inline constexpr int kReducedClipRate = 8000;

// How an event's screenshot and process list are stored at the session's
// current spending.
struct CaptureTier {
    QString name;                      // "full", "reduced", "minimal", "paced" or "limit"
    std::optional<int> width;          // largest stored width in pixels; none: no screenshot
    int quality = 0;                   // JPEG quality
    bool slim = false;                 // the stored snapshot uses the slim process list
    std::optional<int> followUpWidth;  // the screenshot 3 s later; none: no follow-up
    int followUpQuality = 0;

    bool operator==(const CaptureTier&) const = default;
};

// The tier for an event of the given severity at `cost` bytes spent of `allowance`.
CaptureTier captureTierFor(std::int64_t cost, double allowance, session::Severity severity);

// The planned length: durationMinutes when positive, else closesAt minus
// opensAt when both are times and closesAt is later, else three hours.
std::chrono::seconds sessionLength(const session::SessionDescriptor& descriptor);

// The spending rules of one session: how much of the budget it may have used
// by now, the tier of each capture, the per-minute screenshot limit and the
// rate of audio clips. The cost is the evidence run's (0 without one). Owned
// by the session controller; loop thread only. Times are the loop's
// monotonic clock.
class CaptureBudget {
public:
    explicit CaptureBudget(const session::SessionDescriptor& descriptor);

    // From now on the allowance grows with the time since `at`.
    void setStartedAt(base::MonotonicTime at) { m_startedAt = at; }
    std::optional<base::MonotonicTime> startedAt() const { return m_startedAt; }

    // 30 % of the budget at once, the rest in step with the planned length.
    double budgetAllowance() const;
    CaptureTier selectCaptureTier(std::int64_t cost, session::Severity severity) const;
    // True and a slot taken, or false when the last minute's slots are used up.
    // A tier without a screenshot uses up its slot too.
    bool takeScreenshotSlot();
    int clipSampleRate(std::int64_t cost, bool flagged) const;

    std::chrono::seconds plannedLength() const { return m_length; }
    std::int64_t screenshotsPerMinute() const { return m_perMinute; }

private:
    std::chrono::seconds m_length;
    std::int64_t m_perMinute;
    std::optional<base::MonotonicTime> m_startedAt;
    std::deque<base::MonotonicTime> m_slots;
};

// A focus change outside what the session allows, of a category the mode
// flags or of none: a screen for the local model to judge.
bool isAiCandidate(const session::MonitorEventRecord& event);

// A copy with `extra`'s entries added to the data, replacing equal keys.
session::MonitorEventRecord withExtraData(const session::MonitorEventRecord& event, const base::Json& extra);

// "true|" or "false|" and the sorted "pid:name" entries of the snapshot's
// processes, joined with ",": equal for equal process lists in any order.
QString processListSignature(const SystemSnapshot& snapshot, bool slim);

// Negative, zero or positive as the first event's severity comes before, with
// or after the second's. Flagged events come before context ones, so that the
// capture step, which sorts by it and takes the first, pictures the flag.
int compareSeverity(const session::MonitorEventRecord& first, const session::MonitorEventRecord& second);

}  // namespace monitor
