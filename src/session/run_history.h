#pragma once

#include "base/json.h"
#include "core/json_state_file.h"
#include "session/session_time_status.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace core {
class RunRegistry;
}

namespace session {

struct SessionDescriptor;

// The current wall time to the microsecond.
Instant currentInstant();

// What earlier runs of the descriptor's session add up to for `studentId`:
// runs recorded for another student are left out, runs without a student
// count. Only grants whose code verifies against their request with their
// minutes count: their minutes move the deadline, and the first unused one is
// `grant`. A `durationMinutes` of 0 or less sets no deadline; deadline
// arithmetic saturates.
SessionTimeStatus computeTimeStatus(const SessionDescriptor& descriptor, core::RunRegistry& registry,
                                    const core::JsonStateFile& resumeFile, const QString& studentId,
                                    Instant now = currentInstant());

// A grant is there and something blocks the start without it.
bool grantApplies(const SessionTimeStatus& status);

// `now` has reached the deadline.
bool deadlinePassed(const SessionTimeStatus& status);

// {interruptions, allowed (null when none), finishedBefore, firstStartedAt and
// deadline (UTC time texts, each only when set), grant (only when it applies)}.
base::Json timeStatusToMap(const SessionTimeStatus& status);

// {requestVersion, requestId, requestPublicKey (only when not empty), reason, code, extraMinutes}.
base::Json grantToMap(const ContinuationGrant& grant);

// No run has consumed the grant yet.
bool isUnusedGrant(const ContinuationGrant& grant);

// `total` plus the grant's extra minutes, saturating.
std::int64_t addExtraMinutes(std::int64_t total, const ContinuationGrant& grant);

// The UTC time text of an instant; one past what the wall clock can hold is
// written as the clock's last instant.
QString instantText(Instant instant);

}  // namespace session
