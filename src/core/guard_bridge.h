#pragma once

#include "base/task.h"
#include "channel/value.h"

#include <QString>

#include <optional>

namespace channel {
class MethodChannel;
}

namespace core {

// The name of the host's session-guard channel.
inline constexpr char kGuardChannelName[] = "varnoquin/guard";

// Sets the channel "varnoquin/guard" on the host's messenger that guard calls go
// through; nullptr means there is no host. Set once at start-up; the channel must
// outlive every call sent through it. UI thread only.
void setGuardChannel(channel::MethodChannel* guard);
// The guard channel, for the calls whose reply is used (startWatchdog,
// watchdogAlive); nullptr when none is set.
channel::MethodChannel* guardChannel();

// Sends a guard call whose reply is not needed and waits for the host's answer.
// Never fails: a host without the method (or without the channel, or no host)
// is silent, since hosts may lack the guard; an error reply or any other failure
// writes one diagnostic line, "session guard <method>: ...". No time limit of
// its own. Runs to its end also when nobody waits for it.
base::Task<void> invokeGuard(QString method, std::optional<channel::Value> arguments = std::nullopt);

// The clean end of a run towards the watchdog: writes the empty marker file
// "clean-exit" into `runFolder` (a plain write; the folder is not created, and a
// failure is ignored), then sends stopWatchdog in every case. The marker comes
// first, so that a watchdog that sees the application end in between finds it.
base::Task<void> markCleanExitAndStopWatchdog(QString runFolder);

// The notification-area tooltip that `enable` carries for a running session.
QString sessionGuardTooltip(const QString& title);

}  // namespace core
