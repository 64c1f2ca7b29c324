#pragma once

#include "monitor/desktop_probe.h"
#include "monitor/system_snapshot.h"
#include "platform/desktop_api.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace monitor {

// The visible top-level windows of other processes, topmost first. Frame-host
// windows are resolved to the app they show. Never run two enumerations at once:
// they share one list of collected handles.
std::vector<WindowInfo> enumerateWindows(DesktopProbe& probe, const ProcessNames& processNames);

// "" when the window has no title or the call fails.
QString windowTitle(platform::DesktopApi& api, platform::WindowHandle window);
// At most 127 units; "" on failure.
QString windowClassName(platform::DesktopApi& api, platform::WindowHandle window);

// The process of the app a frame-host window shows, else `framePid`.
std::uint32_t resolveFrameHostOwner(platform::DesktopApi& api, platform::WindowHandle frame, std::uint32_t framePid,
                                    const std::vector<platform::WindowHandle>& topLevel);

// The enumeration callback: appends to the collected handles and goes on.
int collectWindowHandle(platform::WindowHandle window, std::intptr_t parameter);

}  // namespace monitor
