#pragma once

#include "platform/desktop_api.h"
#include "platform/linux/version_block.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace testsupport {

enum class DesktopCall {
    EnumWindows, EnumChildWindows, ForegroundWindow, IsWindowVisible, WindowAttribute, WindowRect,
    WindowThreadProcessId, WindowDisplayAffinity, WindowLong, WindowTextLength, WindowText, ClassName,
    LastInputInfo, TickCount, ClipboardOwner, ClipboardSequenceNumber, OpenInputDesktop, UserObjectInformation,
    CloseDesktop, SystemMetrics, CreateToolhelpSnapshot, Process32First, Process32Next, CloseHandle, OpenProcess,
    QueryFullProcessImageName, FileVersionInfoSize, FileVersionInfo, VerQueryValue, CurrentProcessId,
};

struct ScriptedWindow {
    platform::WindowHandle handle = 0;
    std::uint32_t pid = 0;
    bool visible = true;
    std::uint32_t cloaked = 0;
    platform::WindowRect rect{0, 0, 800, 600};
    std::uint32_t affinity = 0;
    std::intptr_t exStyle = 0;
    QString title;
    std::optional<int> textCount;  // what the text call returns in place of the units copied
    QString className;
    std::vector<platform::WindowHandle> children;  // handles of `childWindows`
};

struct ScriptedProcess {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    QString exeName;
    std::optional<QString> path;  // none: the process cannot be opened
};

struct ScriptedVersionFile {
    std::vector<platform::VersionValue> values = {};
    std::optional<std::uint32_t> reportedSize = std::nullopt;  // the size call's answer, when not the block's
};

// A scripted desktop for the probes: a scene, failures injected per call and
// argument, a std::bad_alloc at the n-th call, a log of calls and a count of
// the handles still open. Main thread only.
class ScriptedDesktop final : public platform::DesktopApi {
public:
    enum class Times { Once, Always };

    // The scene; tests edit it freely between calls.
    std::vector<ScriptedWindow> windows;  // top-level, topmost first
    std::map<platform::WindowHandle, ScriptedWindow> childWindows;
    platform::WindowHandle foreground = 0;
    std::vector<ScriptedProcess> processes;  // in the order of the system's list
    std::map<QString, ScriptedVersionFile> versionFiles;  // by image path
    std::uint32_t lastInputTick = 0;
    std::uint32_t tick = 0;
    platform::WindowHandle clipboardOwnerWindow = 0;
    std::uint32_t clipboardSequence = 0;
    QString desktopName = QStringLiteral("Default");
    std::map<int, int> metrics{{platform::kMetricMonitors, 1}, {platform::kMetricRemoteSession, 0}};
    std::uint32_t ownPid = 4242;

    // Makes `call` fail; with an argument (a window handle, pid, metric index or
    // path as text) only for that argument.
    void failCall(DesktopCall call, std::optional<QString> argument = std::nullopt, Times times = Times::Always);
    void clearFailures() { m_failures.clear(); }
    // The n-th call from now (1 = the next) throws std::bad_alloc. Closing calls
    // are not counted: they run in destructors.
    void throwBadAllocAtCall(int n);

    int callCount(DesktopCall call) const;
    const std::vector<std::pair<DesktopCall, QString>>& callLog() const { return m_log; }
    void clearLog();
    // Snapshot, process and desktop handles not given back yet.
    int openHandles() const { return static_cast<int>(m_openHandles.size()); }

    bool enumWindows(platform::WindowEnumProc proc, std::intptr_t parameter) override;
    bool enumChildWindows(platform::WindowHandle parent, platform::WindowEnumProc proc, std::intptr_t parameter) override;
    platform::WindowHandle foregroundWindow() override;
    bool isWindowVisible(platform::WindowHandle window) override;
    std::int32_t windowAttribute(platform::WindowHandle window, std::uint32_t attribute, void* value,
                                 std::uint32_t size) override;
    bool windowRect(platform::WindowHandle window, platform::WindowRect* rect) override;
    std::uint32_t windowThreadProcessId(platform::WindowHandle window, std::uint32_t* processId) override;
    bool windowDisplayAffinity(platform::WindowHandle window, std::uint32_t* affinity) override;
    std::intptr_t windowLong(platform::WindowHandle window, int index) override;
    int windowTextLength(platform::WindowHandle window) override;
    int windowText(platform::WindowHandle window, char16_t* buffer, int maxCount) override;
    int className(platform::WindowHandle window, char16_t* buffer, int maxCount) override;
    bool lastInputInfo(platform::LastInputInfo* info) override;
    std::uint32_t tickCount() override;
    platform::WindowHandle clipboardOwner() override;
    std::uint32_t clipboardSequenceNumber() override;
    platform::NativeHandle openInputDesktop(std::uint32_t flags, bool inherit, std::uint32_t access) override;
    bool userObjectInformation(platform::NativeHandle object, int index, void* buffer, std::uint32_t length,
                               std::uint32_t* lengthNeeded) override;
    bool closeDesktop(platform::NativeHandle desktop) override;
    int systemMetrics(int index) override;
    platform::NativeHandle createToolhelpSnapshot(std::uint32_t flags, std::uint32_t processId) override;
    bool process32First(platform::NativeHandle snapshot, platform::ProcessEntry* entry) override;
    bool process32Next(platform::NativeHandle snapshot, platform::ProcessEntry* entry) override;
    bool closeHandle(platform::NativeHandle handle) override;
    platform::NativeHandle openProcess(std::uint32_t access, bool inherit, std::uint32_t processId) override;
    bool queryFullProcessImageName(platform::NativeHandle process, std::uint32_t flags, char16_t* buffer,
                                   std::uint32_t* size) override;
    std::uint32_t fileVersionInfoSize(const char16_t* path, std::uint32_t* handle) override;
    bool fileVersionInfo(const char16_t* path, std::uint32_t handle, std::uint32_t length, void* data) override;
    bool verQueryValue(const void* block, const char16_t* subBlock, const void** value, std::uint32_t* length) override;
    std::uint32_t currentProcessId() override;

private:
    enum class HandleKind { Snapshot, Process, Desktop };
    struct OpenHandle {
        HandleKind kind;
        std::uint32_t pid = 0;     // processes
        std::size_t next = 0;      // snapshots
        std::vector<ScriptedProcess> list;
    };
    struct Failure {
        DesktopCall call;
        std::optional<QString> argument;
        Times times;
    };

    // Logs the call, throws the scheduled bad_alloc, and tells whether it fails.
    bool enter(DesktopCall call, const QString& argument);
    const ScriptedWindow* find(platform::WindowHandle window) const;
    platform::NativeHandle open(OpenHandle handle);
    static int copyUnits(const QString& text, char16_t* buffer, int maxCount);

    std::vector<std::pair<DesktopCall, QString>> m_log;
    std::vector<Failure> m_failures;
    int m_badAllocCountdown = 0;
    std::map<platform::NativeHandle, OpenHandle> m_openHandles;
    platform::NativeHandle m_nextHandle = 100;
};

}  // namespace testsupport
