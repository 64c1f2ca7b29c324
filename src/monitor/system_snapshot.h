#pragma once

#include "base/loop.h"
#include "platform/desktop_api.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace monitor {

// One listed top-level window.
struct WindowInfo {
    platform::WindowHandle handle = 0;
    std::uint32_t pid = 0;
    QString process;  // lower-case program name, "" when the pid is not in the process list
    QString title;
    bool visible = true;
    bool foreground = false;
    std::uint32_t affinity = 0;
    bool topmost = false;
    bool layered = false;
    int width = 0;
    int height = 0;
    std::optional<QString> url;  // set by the analysis on the foreground browser window only

    bool operator==(const WindowInfo&) const = default;
};

// One running process.
struct ProcessInfo {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    QString name;                 // lower case
    std::optional<QString> path;  // none when it could not be read

    bool operator==(const ProcessInfo&) const = default;
};

// One reading of the desktop.
struct SystemSnapshot {
    base::WallTime time;            // microsecond resolution, written as local time
    base::MonotonicTime monotonic;  // the same moment on the loop's monotonic clock
    std::vector<WindowInfo> windows;  // topmost first
    std::vector<ProcessInfo> processes;
    int monitors = 0;
    bool remoteSession = false;
    std::uint32_t clipboardSequence = 0;
    std::optional<QString> clipboardOwner;
    std::uint32_t idleMs = 0;
    std::optional<QString> inputDesktop;
};

}  // namespace monitor
