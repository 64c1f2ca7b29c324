#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// The desktop as the probes read it: one primitive per system call, shaped like
// the Windows calls the probe logic was written against, so that the logic above
// keeps its rules and edge cases whatever backend answers. Main thread only.
//
// Handles: a WindowHandle of 0 is "no window". A NativeHandle of 0 (and, for
// process snapshots, kInvalidHandle) is a failed open; every handle that opened
// must be given back with closeHandle or closeDesktop.
using WindowHandle = std::uintptr_t;
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kInvalidHandle = -1;

// Called once per window by the window enumerations; a return of 0 stops them.
using WindowEnumProc = int (*)(WindowHandle window, std::intptr_t parameter);

struct WindowRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct LastInputInfo {
    std::uint32_t size = 0;  // must be sizeof(LastInputInfo) before the call
    std::uint32_t time = 0;  // tick count of the last input, milliseconds
};

inline constexpr int kMaxExeNameUnits = 260;
struct ProcessEntry {
    std::uint32_t size = 0;  // must be kProcessEntrySize before the first call
    std::uint32_t processId = 0;
    std::uint32_t parentProcessId = 0;
    char16_t exeFile[kMaxExeNameUnits] = {};  // NUL-terminated file name
};
inline constexpr std::uint32_t kProcessEntrySize = 568;

inline constexpr std::uint32_t kWindowAttributeCloaked = 14;
inline constexpr int kWindowLongExStyle = -20;
inline constexpr std::intptr_t kExStyleTopmost = 0x8;
inline constexpr std::intptr_t kExStyleLayered = 0x80000;
inline constexpr int kMetricMonitors = 80;
inline constexpr int kMetricRemoteSession = 0x1000;
inline constexpr std::uint32_t kDesktopReadObjects = 1;
inline constexpr int kUserObjectName = 2;
inline constexpr std::uint32_t kSnapProcess = 2;
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;

class DesktopApi {
public:
    virtual ~DesktopApi() = default;

    // Top-level windows, topmost first; all descendants of `parent`.
    virtual bool enumWindows(WindowEnumProc proc, std::intptr_t parameter) = 0;
    virtual bool enumChildWindows(WindowHandle parent, WindowEnumProc proc, std::intptr_t parameter) = 0;
    virtual WindowHandle foregroundWindow() = 0;
    virtual bool isWindowVisible(WindowHandle window) = 0;
    // Window-manager attribute into `value` (`size` bytes); returns 0 on success.
    virtual std::int32_t windowAttribute(WindowHandle window, std::uint32_t attribute, void* value,
                                         std::uint32_t size) = 0;
    virtual bool windowRect(WindowHandle window, WindowRect* rect) = 0;
    // Writes the owning process id (0 when unknown); returns the thread id, 0 on failure.
    virtual std::uint32_t windowThreadProcessId(WindowHandle window, std::uint32_t* processId) = 0;
    virtual bool windowDisplayAffinity(WindowHandle window, std::uint32_t* affinity) = 0;
    virtual std::intptr_t windowLong(WindowHandle window, int index) = 0;
    // Title length in UTF-16 units; the title copied into `maxCount` units with a
    // terminating NUL, returning the units copied without it.
    virtual int windowTextLength(WindowHandle window) = 0;
    virtual int windowText(WindowHandle window, char16_t* buffer, int maxCount) = 0;
    virtual int className(WindowHandle window, char16_t* buffer, int maxCount) = 0;

    virtual bool lastInputInfo(LastInputInfo* info) = 0;
    // Milliseconds on the monotonic clock, wrapping at 2^32.
    virtual std::uint32_t tickCount() = 0;
    virtual WindowHandle clipboardOwner() = 0;
    virtual std::uint32_t clipboardSequenceNumber() = 0;
    virtual NativeHandle openInputDesktop(std::uint32_t flags, bool inherit, std::uint32_t access) = 0;
    virtual bool userObjectInformation(NativeHandle object, int index, void* buffer, std::uint32_t length,
                                       std::uint32_t* lengthNeeded) = 0;
    virtual bool closeDesktop(NativeHandle desktop) = 0;
    virtual int systemMetrics(int index) = 0;

    virtual NativeHandle createToolhelpSnapshot(std::uint32_t flags, std::uint32_t processId) = 0;
    virtual bool process32First(NativeHandle snapshot, ProcessEntry* entry) = 0;
    virtual bool process32Next(NativeHandle snapshot, ProcessEntry* entry) = 0;
    virtual bool closeHandle(NativeHandle handle) = 0;
    virtual NativeHandle openProcess(std::uint32_t access, bool inherit, std::uint32_t processId) = 0;
    // `size` holds the buffer's capacity in units before, the path's length after.
    virtual bool queryFullProcessImageName(NativeHandle process, std::uint32_t flags, char16_t* buffer,
                                           std::uint32_t* size) = 0;

    // Version resource of a program file: size in bytes (0 for none), the block,
    // and values looked up in a block (the Linux backend's layout is in linux/version_block.h).
    virtual std::uint32_t fileVersionInfoSize(const char16_t* path, std::uint32_t* handle) = 0;
    virtual bool fileVersionInfo(const char16_t* path, std::uint32_t handle, std::uint32_t length,
                                 void* data) = 0;
    virtual bool verQueryValue(const void* block, const char16_t* subBlock, const void** value,
                               std::uint32_t* length) = 0;

    virtual std::uint32_t currentProcessId() = 0;
};

// The desktop of the current session: X11 (when DISPLAY is set and reachable) and
// /proc. Defined once per operating system.
std::unique_ptr<DesktopApi> createDesktopApi();

}  // namespace platform
