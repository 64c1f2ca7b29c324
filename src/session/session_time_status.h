#pragma once

#include "session/request_code.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace session {

// An instant to the microsecond: the precision of the time texts in files.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// A continuation the examiner granted for a request.
struct ContinuationGrant {
    RequestCode request;
    QString code;  // as typed, trimmed
    std::int64_t extraMinutes = 0;
    std::optional<QString> seed;
    std::optional<QString> usedByRun;  // the run folder that consumed the grant

    bool operator==(const ContinuationGrant&) const = default;
};

// What earlier runs of a session on this computer add up to for one candidate.
struct SessionTimeStatus {
    std::int64_t interruptions = 0;      // runs of this session by this candidate or by none
    std::optional<std::int64_t> allowed;  // resumeAllowed when set and not negative
    bool finishedBefore = false;
    std::optional<Instant> firstStartedAt;
    std::optional<Instant> deadline;
    std::optional<ContinuationGrant> grant;  // the first grant not used by a run
    Instant now{};

    bool operator==(const SessionTimeStatus&) const = default;
};

}  // namespace session
