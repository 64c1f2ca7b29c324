#include "monitor/desktop_probe.h"

#include "monitor/input_probes.h"
#include "monitor/process_probe.h"
#include "monitor/window_probe.h"

#include <algorithm>
#include <unordered_set>

namespace monitor {
namespace {

base::MonotonicTime monotonicNow()
{
    return base::hasCurrentLoop() ? base::currentLoop().now() : std::chrono::steady_clock::now();
}

base::WallTime wallNow()
{
    const base::WallTime now = base::hasCurrentLoop() ? base::currentLoop().wallNow() : std::chrono::system_clock::now();
    return std::chrono::time_point_cast<std::chrono::microseconds>(now);
}

// Pid 0 is never in a Linux list: a window whose owner is unknown must not make
// every cached snapshot list the processes twice.
bool hasUnlistedOwner(const std::vector<WindowInfo>& windows, const ProcessNames& names)
{
    return std::any_of(windows.begin(), windows.end(), [&names](const WindowInfo& window) {
        return window.pid != 0 && !names.contains(window.pid);
    });
}

}  // namespace

DesktopProbe::DesktopProbe(platform::DesktopApi& api)
    : m_api(api)
    , m_ownProcessId(api.currentProcessId())
{
}

void DesktopProbe::storeProcessList(std::vector<ProcessInfo> processes, base::MonotonicTime at)
{
    m_cachedProcesses = std::move(processes);
    m_lastRefresh = at;
}

ProcessNames processNamesOf(const std::vector<ProcessInfo>& processes)
{
    ProcessNames names;
    for (const ProcessInfo& process : processes)
        names.insert(process.pid, process.name);
    return names;
}

std::pair<bool, std::vector<ProcessInfo>> listProcesses(DesktopProbe& probe, bool force)
{
    const base::MonotonicTime now = monotonicNow();
    if (!force && probe.cachedProcesses() && now - probe.lastRefresh() < probe.processCacheLifetime())
        return {false, *probe.cachedProcesses()};

    std::vector<ProcessInfo> processes = enumerateProcesses(probe);
    std::unordered_set<std::uint32_t> alive;
    for (const ProcessInfo& process : processes)
        alive.insert(process.pid);
    auto& paths = probe.imagePathCache();
    for (auto it = paths.begin(); it != paths.end();) {
        if (alive.count(it->first))
            ++it;
        else
            it = paths.erase(it);
    }
    probe.storeProcessList(processes, now);
    return {true, std::move(processes)};
}

SystemSnapshot takeSnapshot(DesktopProbe& probe)
{
    platform::DesktopApi& api = probe.api();
    SystemSnapshot snapshot;
    auto [refreshed, processes] = listProcesses(probe);
    ProcessNames names = processNamesOf(processes);
    std::vector<WindowInfo> windows = enumerateWindows(probe, names);
    if (!refreshed && hasUnlistedOwner(windows, names)) {
        processes = listProcesses(probe, true).second;
        names = processNamesOf(processes);
        windows = enumerateWindows(probe, names);
    }
    snapshot.time = wallNow();
    snapshot.monotonic = monotonicNow();
    snapshot.windows = std::move(windows);
    snapshot.processes = std::move(processes);
    snapshot.monitors = api.systemMetrics(platform::kMetricMonitors);
    snapshot.remoteSession = api.systemMetrics(platform::kMetricRemoteSession) != 0;
    snapshot.clipboardSequence = api.clipboardSequenceNumber();
    snapshot.clipboardOwner = clipboardOwnerProgram(probe, names);
    snapshot.idleMs = idleMilliseconds(api);
    snapshot.inputDesktop = inputDesktopName(api);
    return snapshot;
}

}  // namespace monitor
