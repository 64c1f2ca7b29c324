#pragma once

#include "base/loop.h"
#include "base/task.h"
#include "monitor/system_snapshot.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace core {
class GuardCalls;
}

namespace controller {

class SessionController;

inline constexpr char kBrowserChannelName[] = "varnoquin/browser";
// A tick later than this after the one before is a gap in the monitoring.
inline constexpr std::chrono::microseconds kMonitorGapLimit{5'000'000};
// A gap from this length on is flagged.
inline constexpr std::chrono::seconds kFlaggedGap{60};
inline constexpr std::chrono::seconds kBrowserCacheLife{15};
inline constexpr std::chrono::milliseconds kBrowserUrlLimit{1500};

// Asks the host for the address a browser window shows (`getUrl` with the
// window handle); none when it has none.
using BrowserUrlLookup = std::function<base::Future<std::optional<QString>>(std::uint64_t handle)>;

// The lookup over the host's browser channel on core::hostMessenger(); with no
// host every lookup answers none.
BrowserUrlLookup hostBrowserUrlLookup();

// The address of the window, waiting at most 1.5 s; none on a null reply, a
// failure or the time-out.
base::Task<std::optional<QString>> getBrowserUrl(BrowserUrlLookup lookup, std::uint64_t handle);

// `watchdogAlive` on the guard channel: true, false, or none when the call
// fails or answers something else.
base::Task<std::optional<bool>> isWatchdogAlive(core::GuardCalls* guard);

// The last browser-address lookup of a session.
struct BrowserCache {
    std::uint64_t handle = 0;
    QString title;
    std::optional<QString> address;
    base::MonotonicTime at;
};

// The snapshot, its foreground browser window carrying the address it shows.
// Asks the host again only when the window or its title changed or the last
// answer is 15 s old.
base::Task<monitor::SystemSnapshot> attachBrowserAddress(SessionController& controller,
                                                         monitor::SystemSnapshot snapshot);

// One tick: the watchdog, a gap since the last tick, the snapshot with its
// events and evidence, then the screens.
base::Task<void> monitorTick(SessionController& controller, base::WallTime now, std::chrono::microseconds gap,
                             bool checkWatchdog);

// The heartbeat record of a running session, then the fingerprint for the relay.
base::Task<void> writeHeartbeat(SessionController& controller);

}  // namespace controller
