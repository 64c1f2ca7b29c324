#pragma once

#include "base/task.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace core {
class GuardCalls;
}

namespace evidence {

// Asks the host to start the watchdog with `runFolder` as its marker folder
// (guard call `startWatchdog` {markerDir}). Answers the watchdog's process id,
// or none when the host answers null, something other than an integer, or the
// call fails. `guard` must outlive the call.
base::Task<std::optional<std::int64_t>> startWatchdogForSession(core::GuardCalls& guard, QString runFolder);

}  // namespace evidence
