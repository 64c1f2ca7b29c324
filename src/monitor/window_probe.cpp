#include "monitor/window_probe.h"

#include <algorithm>

namespace monitor {
namespace {

constexpr int kClassNameUnits = 128;

std::vector<platform::WindowHandle>& collectedHandles()
{
    static std::vector<platform::WindowHandle> handles;
    return handles;
}

std::vector<platform::WindowHandle> collectTopLevel(platform::DesktopApi& api)
{
    collectedHandles().clear();
    api.enumWindows(collectWindowHandle, 0);
    return collectedHandles();
}

std::vector<platform::WindowHandle> collectChildren(platform::DesktopApi& api, platform::WindowHandle parent)
{
    collectedHandles().clear();
    api.enumChildWindows(parent, collectWindowHandle, 0);
    return collectedHandles();
}

std::uint32_t ownerOf(platform::DesktopApi& api, platform::WindowHandle window)
{
    std::uint32_t pid = 0;
    api.windowThreadProcessId(window, &pid);
    return pid;
}

}  // namespace

int collectWindowHandle(platform::WindowHandle window, std::intptr_t)
{
    collectedHandles().push_back(window);
    return 1;
}

QString windowTitle(platform::DesktopApi& api, platform::WindowHandle window)
{
    const int length = api.windowTextLength(window);
    if (length < 1)
        return {};
    std::vector<char16_t> buffer(static_cast<std::size_t>(length) + 1, u'\0');
    const int count = api.windowText(window, buffer.data(), length + 1);
    if (count < 1)
        return {};
    return QString::fromUtf16(buffer.data(), std::min(count, length));
}

QString windowClassName(platform::DesktopApi& api, platform::WindowHandle window)
{
    std::vector<char16_t> buffer(kClassNameUnits, u'\0');
    const int count = api.className(window, buffer.data(), kClassNameUnits);
    if (count < 1)
        return {};
    return QString::fromUtf16(buffer.data(), std::min(count, kClassNameUnits - 1));
}

std::uint32_t resolveFrameHostOwner(platform::DesktopApi& api, platform::WindowHandle frame, std::uint32_t framePid,
                                    const std::vector<platform::WindowHandle>& topLevel)
{
    for (const platform::WindowHandle child : collectChildren(api, frame)) {
        const std::uint32_t pid = ownerOf(api, child);
        if (pid != 0 && pid != framePid)
            return pid;
    }
    const QString frameTitle = windowTitle(api, frame);
    for (const platform::WindowHandle window : topLevel) {
        if (window == frame)
            continue;
        if (windowClassName(api, window) != QLatin1String("Windows.UI.Core.CoreWindow")
            || windowTitle(api, window) != frameTitle)
            continue;
        const std::uint32_t pid = ownerOf(api, window);
        if (pid != 0 && pid != framePid)
            return pid;
    }
    return framePid;
}

std::vector<WindowInfo> enumerateWindows(DesktopProbe& probe, const ProcessNames& processNames)
{
    platform::DesktopApi& api = probe.api();
    const std::vector<platform::WindowHandle> topLevel = collectTopLevel(api);
    const platform::WindowHandle foreground = api.foregroundWindow();
    std::vector<WindowInfo> windows;
    for (const platform::WindowHandle handle : topLevel) {
        if (!api.isWindowVisible(handle))
            continue;
        std::uint32_t cloaked = 0;
        api.windowAttribute(handle, platform::kWindowAttributeCloaked, &cloaked, sizeof(cloaked));
        if (cloaked != 0)
            continue;
        platform::WindowRect rect;
        if (!api.windowRect(handle, &rect) || rect.left >= rect.right || rect.top >= rect.bottom)
            continue;
        std::uint32_t pid = ownerOf(api, handle);
        if (pid == probe.ownProcessId())
            continue;
        if (processNames.value(pid) == QLatin1String("applicationframehost.exe"))
            pid = resolveFrameHostOwner(api, handle, pid, topLevel);

        WindowInfo window;
        window.handle = handle;
        window.pid = pid;
        std::uint32_t affinity = 0;
        if (api.windowDisplayAffinity(handle, &affinity))
            window.affinity = affinity;
        const std::intptr_t exStyle = api.windowLong(handle, platform::kWindowLongExStyle);
        window.topmost = (exStyle & platform::kExStyleTopmost) != 0;
        window.layered = (exStyle & platform::kExStyleLayered) != 0;
        window.process = processNames.value(pid);
        window.title = windowTitle(api, handle);
        window.foreground = handle == foreground;
        window.width = static_cast<int>(static_cast<std::int64_t>(rect.right) - rect.left);
        window.height = static_cast<int>(static_cast<std::int64_t>(rect.bottom) - rect.top);
        windows.push_back(std::move(window));
    }
    return windows;
}

}  // namespace monitor
