#include "platform/desktop_api.h"

#include "platform/linux/procfs.h"
#include "platform/linux/program_names.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/version_block.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {
namespace {

std::u16string fileNameOf(const char16_t* path)
{
    const std::u16string full(path ? path : u"");
    const std::size_t slash = full.find_last_of(u'/');
    return slash == std::u16string::npos ? full : full.substr(slash + 1);
}

// The version resource a Linux program would have if ELF carried one: its
// catalogue name as OriginalFilename, from the program-name table.
std::vector<std::uint8_t> versionBlockFor(const char16_t* path)
{
    const QString name = QString::fromStdU16String(fileNameOf(path)).toLower();
    const auto found = linuxProgramNames().constFind(name);
    if (found == linuxProgramNames().constEnd())
        return {};
    return buildVersionBlock({versionText(u"\\StringFileInfo\\040904b0\\OriginalFilename", found->toStdU16String())});
}

int copyText(const QString& text, char16_t* buffer, int maxCount)
{
    if (!buffer || maxCount < 1)
        return 0;
    const int count = std::min<int>(static_cast<int>(text.size()), maxCount - 1);
    std::memcpy(buffer, text.utf16(), static_cast<std::size_t>(count) * sizeof(char16_t));
    buffer[count] = u'\0';
    return count;
}

// The probes share one connection to the display while any of them lives:
// the clipboard count runs from its opening, and the window facts it keeps
// serve every probe.
std::shared_ptr<X11Desktop> sharedX11Desktop()
{
    static std::weak_ptr<X11Desktop> shared;
    std::shared_ptr<X11Desktop> desktop = shared.lock();
    if (!desktop) {
        desktop = X11Desktop::open();
        shared = desktop;
    }
    return desktop;
}

class LinuxDesktopApi final : public DesktopApi {
public:
    LinuxDesktopApi()
        : m_x11(sharedX11Desktop())
    {
    }

    ~LinuxDesktopApi() override
    {
        for (auto& [handle, resource] : m_handles) {
            if (resource.fd >= 0)
                ::close(resource.fd);
        }
    }

    bool enumWindows(WindowEnumProc proc, std::intptr_t parameter) override
    {
        if (!m_x11)
            return false;
        for (const WindowHandle window : m_x11->topLevelWindows()) {
            if (proc(window, parameter) == 0)
                break;
        }
        return true;
    }

    bool enumChildWindows(WindowHandle parent, WindowEnumProc proc, std::intptr_t parameter) override
    {
        if (!m_x11)
            return false;
        for (const WindowHandle window : m_x11->descendants(parent)) {
            if (proc(window, parameter) == 0)
                break;
        }
        return true;
    }

    WindowHandle foregroundWindow() override { return m_x11 ? m_x11->activeWindow() : 0; }

    // A listed window is a visible one; one that is gone is not.
    bool isWindowVisible(WindowHandle window) override { return m_x11 && m_x11->exists(window); }

    std::int32_t windowAttribute(WindowHandle window, std::uint32_t attribute, void* value, std::uint32_t size) override
    {
        constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);
        constexpr std::int32_t kFailed = static_cast<std::int32_t>(0x80004005u);
        if (!m_x11 || attribute != kWindowAttributeCloaked || size < sizeof(std::uint32_t) || !value)
            return kInvalidArgument;
        const std::optional<bool> other = m_x11->isOnOtherDesktop(window);
        if (!other)
            return kFailed;
        const std::uint32_t cloaked = *other ? 1 : 0;
        std::memcpy(value, &cloaked, sizeof(cloaked));
        return 0;
    }

    bool windowRect(WindowHandle window, WindowRect* rect) override
    {
        if (!m_x11 || !rect)
            return false;
        const std::optional<WindowRect> frame = m_x11->frameRect(window);
        if (!frame)
            return false;
        *rect = *frame;
        return true;
    }

    std::uint32_t windowThreadProcessId(WindowHandle window, std::uint32_t* processId) override
    {
        const std::uint32_t pid = m_x11 ? m_x11->ownerPid(window) : 0;
        if (processId)
            *processId = pid;
        return pid;
    }

    bool windowDisplayAffinity(WindowHandle window, std::uint32_t* affinity) override
    {
        // X11 has no capture exclusion.
        if (affinity)
            *affinity = 0;
        return m_x11 && m_x11->exists(window);
    }

    std::intptr_t windowLong(WindowHandle window, int index) override
    {
        if (!m_x11 || index != kWindowLongExStyle)
            return 0;
        return m_x11->extendedStyle(window);
    }

    int windowTextLength(WindowHandle window) override
    {
        return static_cast<int>(cachedTitle(window, true).size());
    }

    int windowText(WindowHandle window, char16_t* buffer, int maxCount) override
    {
        return copyText(cachedTitle(window, false), buffer, maxCount);
    }

    int className(WindowHandle window, char16_t* buffer, int maxCount) override
    {
        if (!m_x11)
            return 0;
        return copyText(m_x11->className(window).value_or(QString()), buffer, maxCount);
    }

    bool lastInputInfo(LastInputInfo* info) override
    {
        if (!m_x11 || !info || info->size != sizeof(LastInputInfo))
            return false;
        const std::optional<std::uint32_t> idle = m_x11->idleMilliseconds();
        if (!idle)
            return false;
        info->time = tickCount() - *idle;
        return true;
    }

    std::uint32_t tickCount() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t milliseconds = std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1'000'000;
        return static_cast<std::uint32_t>(milliseconds);
    }

    WindowHandle clipboardOwner() override { return m_x11 ? m_x11->clipboardOwner() : 0; }
    std::uint32_t clipboardSequenceNumber() override { return m_x11 ? m_x11->clipboardChanges() : 0; }

    NativeHandle openInputDesktop(std::uint32_t, bool, std::uint32_t) override
    {
        if (!m_x11)
            return 0;
        Resource desktop;
        desktop.kind = Resource::Kind::Desktop;
        return addResource(std::move(desktop));
    }

    bool userObjectInformation(NativeHandle object, int index, void* buffer, std::uint32_t length,
                               std::uint32_t* lengthNeeded) override
    {
        const Resource* desktop = resource(object, Resource::Kind::Desktop);
        if (!desktop || index != kUserObjectName || !m_x11)
            return false;
        // X11 has no secure desktop; the screen saver is the one desktop the user
        // cannot work on.
        const std::u16string name = m_x11->isScreenSaverOn() ? u"Screen-saver" : u"Default";
        const auto needed = static_cast<std::uint32_t>((name.size() + 1) * sizeof(char16_t));
        if (lengthNeeded)
            *lengthNeeded = needed;
        if (!buffer || length < needed)
            return false;
        std::memcpy(buffer, name.c_str(), needed);
        return true;
    }

    bool closeDesktop(NativeHandle desktop) override { return release(desktop, Resource::Kind::Desktop); }

    int systemMetrics(int index) override
    {
        if (!m_x11)
            return 0;
        if (index == kMetricMonitors)
            return m_x11->monitorCount();
        if (index == kMetricRemoteSession)
            return m_x11->isRemote() ? 1 : 0;
        return 0;
    }

    NativeHandle createToolhelpSnapshot(std::uint32_t flags, std::uint32_t) override
    {
        if (!(flags & kSnapProcess))
            return kInvalidHandle;
        Resource snapshot;
        snapshot.kind = Resource::Kind::Snapshot;
        snapshot.processes = m_procfs.read();
        return addResource(std::move(snapshot));
    }

    bool process32First(NativeHandle snapshot, ProcessEntry* entry) override
    {
        Resource* walk = resource(snapshot, Resource::Kind::Snapshot);
        if (!walk)
            return false;
        walk->next = 0;
        return nextEntry(*walk, entry);
    }

    bool process32Next(NativeHandle snapshot, ProcessEntry* entry) override
    {
        Resource* walk = resource(snapshot, Resource::Kind::Snapshot);
        return walk && nextEntry(*walk, entry);
    }

    bool closeHandle(NativeHandle handle) override
    {
        return release(handle, Resource::Kind::Snapshot) || release(handle, Resource::Kind::Process);
    }

    NativeHandle openProcess(std::uint32_t, bool, std::uint32_t processId) override
    {
        // A process of the last listing: its link was read then, and is not read again.
        if (const std::optional<ProcfsReader::Executable> listed = m_procfs.executableOf(processId)) {
            Resource process;
            process.kind = Resource::Kind::Process;
            process.listedPath = listed->path;
            process.listed = true;
            return addResource(std::move(process));
        }
        const QByteArray path = "/proc/" + QByteArray::number(processId);
        const int fd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        Resource process;
        process.kind = Resource::Kind::Process;
        process.fd = fd;
        return addResource(std::move(process));
    }

    bool queryFullProcessImageName(NativeHandle process, std::uint32_t, char16_t* buffer, std::uint32_t* size) override
    {
        const Resource* open = resource(process, Resource::Kind::Process);
        if (!open || !buffer || !size)
            return false;
        const std::optional<QString> path = open->listed ? open->listedPath : readExeLink(open->fd);
        if (!path || static_cast<std::uint32_t>(path->size()) + 1 > *size)
            return false;
        std::memcpy(buffer, path->utf16(), static_cast<std::size_t>(path->size()) * sizeof(char16_t));
        buffer[path->size()] = u'\0';
        *size = static_cast<std::uint32_t>(path->size());
        return true;
    }

    std::uint32_t fileVersionInfoSize(const char16_t* path, std::uint32_t* handle) override
    {
        if (handle)
            *handle = 0;
        return static_cast<std::uint32_t>(versionBlockFor(path).size());
    }

    bool fileVersionInfo(const char16_t* path, std::uint32_t, std::uint32_t length, void* data) override
    {
        const std::vector<std::uint8_t> block = versionBlockFor(path);
        if (block.empty() || !data || length < block.size())
            return false;
        std::memcpy(data, block.data(), block.size());
        return true;
    }

    bool verQueryValue(const void* block, const char16_t* subBlock, const void** value, std::uint32_t* length) override
    {
        return queryVersionBlock(block, subBlock, value, length);
    }

    std::uint32_t currentProcessId() override { return static_cast<std::uint32_t>(::getpid()); }

private:
    struct Resource {
        enum class Kind { Snapshot, Process, Desktop };
        Kind kind = Kind::Snapshot;
        std::vector<ProcfsProcess> processes;
        std::size_t next = 0;
        int fd = -1;
        bool listed = false;  // a process of the last listing, its link already read
        std::optional<QString> listedPath;
    };

    NativeHandle addResource(Resource resource)
    {
        const NativeHandle handle = m_nextHandle++;
        m_handles.emplace(handle, std::move(resource));
        return handle;
    }

    Resource* resource(NativeHandle handle, Resource::Kind kind)
    {
        const auto found = m_handles.find(handle);
        return found != m_handles.end() && found->second.kind == kind ? &found->second : nullptr;
    }

    bool release(NativeHandle handle, Resource::Kind kind)
    {
        const auto found = m_handles.find(handle);
        if (found == m_handles.end() || found->second.kind != kind)
            return false;
        if (found->second.fd >= 0)
            ::close(found->second.fd);
        m_handles.erase(found);
        return true;
    }

    static bool nextEntry(Resource& walk, ProcessEntry* entry)
    {
        if (!entry || entry->size != kProcessEntrySize || walk.next >= walk.processes.size())
            return false;
        const ProcfsProcess& process = walk.processes[walk.next++];
        entry->processId = process.pid;
        entry->parentProcessId = process.ppid;
        std::memset(entry->exeFile, 0, sizeof(entry->exeFile));
        copyText(process.exeName, entry->exeFile, kMaxExeNameUnits);
        return true;
    }

    // The title is read once for the length and the text that follow it.
    QString cachedTitle(WindowHandle window, bool refresh)
    {
        if (refresh || window != m_titleWindow) {
            m_titleWindow = window;
            m_title = m_x11 ? m_x11->title(window).value_or(QString()) : QString();
        }
        return m_title;
    }

    std::shared_ptr<X11Desktop> m_x11;
    ProcfsReader m_procfs;
    std::unordered_map<NativeHandle, Resource> m_handles;
    NativeHandle m_nextHandle = 1;
    WindowHandle m_titleWindow = 0;
    QString m_title;
};

}  // namespace

std::unique_ptr<DesktopApi> createDesktopApi()
{
    return std::make_unique<LinuxDesktopApi>();
}

}  // namespace platform
