#pragma once

#include "base/loop.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace base {

// UTC ISO 8601 with milliseconds, and three more digits of microseconds only when
// they are not zero: "2026-05-04T09:03:07.250Z", "2026-05-04T09:03:07.250431Z".
// The form of every time in files, events and requests.
QString utcTimeText(WallTime time);

// The same to whole seconds: "2026-05-04T09:03:07Z".
QString utcTimeTextSeconds(WallTime time);

// Reads an ISO 8601 time with a "Z" or numeric offset, fraction optional (up to
// microseconds kept). Returns nullopt for any other text, and for a time the
// wall clock cannot hold (before 1678 or after 2261).
std::optional<WallTime> parseUtcTimeText(const QString& text);

// Microseconds since the Unix epoch.
std::int64_t epochMicroseconds(WallTime time);
WallTime fromEpochMicroseconds(std::int64_t microseconds);

}  // namespace base
