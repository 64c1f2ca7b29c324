#include "support/scripted_desktop.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace testsupport {
namespace {

QString windowArgument(platform::WindowHandle window)
{
    return QString::number(window);
}

QString pathArgument(const char16_t* path)
{
    return path ? QString::fromUtf16(path) : QString();
}

std::vector<std::uint8_t> blockOf(const ScriptedVersionFile& file)
{
    return platform::buildVersionBlock(file.values);
}

}  // namespace

void ScriptedDesktop::failCall(DesktopCall call, std::optional<QString> argument, Times times)
{
    m_failures.push_back(Failure{call, std::move(argument), times});
}

void ScriptedDesktop::throwBadAllocAtCall(int n)
{
    m_badAllocCountdown = n;
}

int ScriptedDesktop::callCount(DesktopCall call) const
{
    return static_cast<int>(std::count_if(m_log.begin(), m_log.end(), [call](const auto& entry) { return entry.first == call; }));
}

void ScriptedDesktop::clearLog()
{
    m_log.clear();
}

bool ScriptedDesktop::enter(DesktopCall call, const QString& argument)
{
    m_log.emplace_back(call, argument);
    if (call != DesktopCall::CloseHandle && call != DesktopCall::CloseDesktop && m_badAllocCountdown > 0
        && --m_badAllocCountdown == 0)
        throw std::bad_alloc();
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
        if (it->call != call || (it->argument && *it->argument != argument))
            continue;
        if (it->times == Times::Once)
            m_failures.erase(it);
        return true;
    }
    return false;
}

const ScriptedWindow* ScriptedDesktop::find(platform::WindowHandle window) const
{
    for (const ScriptedWindow& candidate : windows) {
        if (candidate.handle == window)
            return &candidate;
    }
    const auto child = childWindows.find(window);
    return child == childWindows.end() ? nullptr : &child->second;
}

platform::NativeHandle ScriptedDesktop::open(OpenHandle handle)
{
    const platform::NativeHandle id = m_nextHandle++;
    m_openHandles.emplace(id, std::move(handle));
    return id;
}

int ScriptedDesktop::copyUnits(const QString& text, char16_t* buffer, int maxCount)
{
    if (maxCount < 1)
        return 0;
    const int count = std::min(static_cast<int>(text.size()), maxCount - 1);
    std::memcpy(buffer, text.utf16(), static_cast<std::size_t>(count) * sizeof(char16_t));
    buffer[count] = u'\0';
    return count;
}

bool ScriptedDesktop::enumWindows(platform::WindowEnumProc proc, std::intptr_t parameter)
{
    if (enter(DesktopCall::EnumWindows, {}))
        return false;
    const std::vector<ScriptedWindow> listed = windows;
    for (const ScriptedWindow& window : listed) {
        if (proc(window.handle, parameter) == 0)
            break;
    }
    return true;
}

bool ScriptedDesktop::enumChildWindows(platform::WindowHandle parent, platform::WindowEnumProc proc,
                                       std::intptr_t parameter)
{
    if (enter(DesktopCall::EnumChildWindows, windowArgument(parent)))
        return false;
    std::vector<platform::WindowHandle> pending;
    if (const ScriptedWindow* window = find(parent))
        pending.assign(window->children.rbegin(), window->children.rend());
    while (!pending.empty()) {
        const platform::WindowHandle child = pending.back();
        pending.pop_back();
        if (proc(child, parameter) == 0)
            break;
        if (const ScriptedWindow* window = find(child))
            pending.insert(pending.end(), window->children.rbegin(), window->children.rend());
    }
    return true;
}

platform::WindowHandle ScriptedDesktop::foregroundWindow()
{
    return enter(DesktopCall::ForegroundWindow, {}) ? 0 : foreground;
}

bool ScriptedDesktop::isWindowVisible(platform::WindowHandle window)
{
    if (enter(DesktopCall::IsWindowVisible, windowArgument(window)))
        return false;
    const ScriptedWindow* found = find(window);
    return found && found->visible;
}

std::int32_t ScriptedDesktop::windowAttribute(platform::WindowHandle window, std::uint32_t attribute, void* value,
                                              std::uint32_t size)
{
    const ScriptedWindow* found = find(window);
    if (enter(DesktopCall::WindowAttribute, windowArgument(window)) || !found
        || attribute != platform::kWindowAttributeCloaked || size < 4)
        return static_cast<std::int32_t>(0x80070057u);
    std::memcpy(value, &found->cloaked, 4);
    return 0;
}

bool ScriptedDesktop::windowRect(platform::WindowHandle window, platform::WindowRect* rect)
{
    const ScriptedWindow* found = find(window);
    if (enter(DesktopCall::WindowRect, windowArgument(window)) || !found)
        return false;
    *rect = found->rect;
    return true;
}

std::uint32_t ScriptedDesktop::windowThreadProcessId(platform::WindowHandle window, std::uint32_t* processId)
{
    const ScriptedWindow* found = find(window);
    if (enter(DesktopCall::WindowThreadProcessId, windowArgument(window)) || !found) {
        *processId = 0;
        return 0;
    }
    *processId = found->pid;
    return 1;
}

bool ScriptedDesktop::windowDisplayAffinity(platform::WindowHandle window, std::uint32_t* affinity)
{
    const ScriptedWindow* found = find(window);
    if (enter(DesktopCall::WindowDisplayAffinity, windowArgument(window)) || !found)
        return false;
    *affinity = found->affinity;
    return true;
}

std::intptr_t ScriptedDesktop::windowLong(platform::WindowHandle window, int index)
{
    const ScriptedWindow* found = find(window);
    if (enter(DesktopCall::WindowLong, windowArgument(window)) || !found || index != platform::kWindowLongExStyle)
        return 0;
    return found->exStyle;
}

int ScriptedDesktop::windowTextLength(platform::WindowHandle window)
{
    const ScriptedWindow* found = find(window);
    if (enter(DesktopCall::WindowTextLength, windowArgument(window)) || !found)
        return 0;
    return static_cast<int>(found->title.size());
}

int ScriptedDesktop::windowText(platform::WindowHandle window, char16_t* buffer, int maxCount)
{
    const ScriptedWindow* found = find(window);
    if (enter(DesktopCall::WindowText, windowArgument(window)) || !found)
        return 0;
    const int copied = copyUnits(found->title, buffer, maxCount);
    return found->textCount.value_or(copied);
}

int ScriptedDesktop::className(platform::WindowHandle window, char16_t* buffer, int maxCount)
{
    const ScriptedWindow* found = find(window);
    if (enter(DesktopCall::ClassName, windowArgument(window)) || !found)
        return 0;
    return copyUnits(found->className, buffer, maxCount);
}

bool ScriptedDesktop::lastInputInfo(platform::LastInputInfo* info)
{
    if (enter(DesktopCall::LastInputInfo, {}) || info->size != sizeof(platform::LastInputInfo))
        return false;
    info->time = lastInputTick;
    return true;
}

std::uint32_t ScriptedDesktop::tickCount()
{
    enter(DesktopCall::TickCount, {});
    return tick;
}

platform::WindowHandle ScriptedDesktop::clipboardOwner()
{
    return enter(DesktopCall::ClipboardOwner, {}) ? 0 : clipboardOwnerWindow;
}

std::uint32_t ScriptedDesktop::clipboardSequenceNumber()
{
    return enter(DesktopCall::ClipboardSequenceNumber, {}) ? 0 : clipboardSequence;
}

platform::NativeHandle ScriptedDesktop::openInputDesktop(std::uint32_t, bool, std::uint32_t access)
{
    if (enter(DesktopCall::OpenInputDesktop, QString::number(access)))
        return 0;
    return open(OpenHandle{HandleKind::Desktop, 0, 0, {}});
}

bool ScriptedDesktop::userObjectInformation(platform::NativeHandle object, int index, void* buffer,
                                            std::uint32_t length, std::uint32_t* lengthNeeded)
{
    if (enter(DesktopCall::UserObjectInformation, QString::number(index)))
        return false;
    const auto found = m_openHandles.find(object);
    if (found == m_openHandles.end() || found->second.kind != HandleKind::Desktop || index != platform::kUserObjectName)
        return false;
    const auto needed = static_cast<std::uint32_t>((desktopName.size() + 1) * 2);
    *lengthNeeded = needed;
    if (length < needed)
        return false;
    std::memcpy(buffer, desktopName.utf16(), needed - 2);
    std::memset(static_cast<char*>(buffer) + needed - 2, 0, 2);
    return true;
}

bool ScriptedDesktop::closeDesktop(platform::NativeHandle desktop)
{
    enter(DesktopCall::CloseDesktop, {});
    const auto found = m_openHandles.find(desktop);
    if (found == m_openHandles.end() || found->second.kind != HandleKind::Desktop)
        return false;
    m_openHandles.erase(found);
    return true;
}

int ScriptedDesktop::systemMetrics(int index)
{
    if (enter(DesktopCall::SystemMetrics, QString::number(index)))
        return 0;
    const auto found = metrics.find(index);
    return found == metrics.end() ? 0 : found->second;
}

platform::NativeHandle ScriptedDesktop::createToolhelpSnapshot(std::uint32_t flags, std::uint32_t)
{
    if (enter(DesktopCall::CreateToolhelpSnapshot, {}) || flags != platform::kSnapProcess)
        return platform::kInvalidHandle;
    OpenHandle snapshot{HandleKind::Snapshot, 0, 0, {}};
    snapshot.list = processes;
    return open(std::move(snapshot));
}

bool ScriptedDesktop::process32First(platform::NativeHandle snapshot, platform::ProcessEntry* entry)
{
    if (enter(DesktopCall::Process32First, {}))
        return false;
    const auto found = m_openHandles.find(snapshot);
    if (found == m_openHandles.end() || found->second.kind != HandleKind::Snapshot)
        return false;
    found->second.next = 0;
    return process32Next(snapshot, entry);
}

bool ScriptedDesktop::process32Next(platform::NativeHandle snapshot, platform::ProcessEntry* entry)
{
    if (enter(DesktopCall::Process32Next, {}))
        return false;
    const auto found = m_openHandles.find(snapshot);
    if (found == m_openHandles.end() || entry->size != platform::kProcessEntrySize
        || found->second.next >= found->second.list.size())
        return false;
    const ScriptedProcess& process = found->second.list[found->second.next++];
    entry->processId = process.pid;
    entry->parentProcessId = process.ppid;
    std::memset(entry->exeFile, 0, sizeof(entry->exeFile));
    copyUnits(process.exeName, entry->exeFile, platform::kMaxExeNameUnits);
    return true;
}

bool ScriptedDesktop::closeHandle(platform::NativeHandle handle)
{
    enter(DesktopCall::CloseHandle, {});
    const auto found = m_openHandles.find(handle);
    if (found == m_openHandles.end() || found->second.kind == HandleKind::Desktop)
        return false;
    m_openHandles.erase(found);
    return true;
}

platform::NativeHandle ScriptedDesktop::openProcess(std::uint32_t access, bool, std::uint32_t processId)
{
    if (enter(DesktopCall::OpenProcess, QString::number(processId))
        || access != platform::kProcessQueryLimitedInformation)
        return 0;
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [processId](const ScriptedProcess& process) { return process.pid == processId; });
    if (found == processes.end() || !found->path)
        return 0;
    OpenHandle process{HandleKind::Process, 0, 0, {}};
    process.pid = processId;
    return open(std::move(process));
}

bool ScriptedDesktop::queryFullProcessImageName(platform::NativeHandle process, std::uint32_t, char16_t* buffer,
                                                std::uint32_t* size)
{
    const auto found = m_openHandles.find(process);
    const QString argument = found == m_openHandles.end() ? QString() : QString::number(found->second.pid);
    if (enter(DesktopCall::QueryFullProcessImageName, argument) || found == m_openHandles.end()
        || found->second.kind != HandleKind::Process)
        return false;
    const std::uint32_t pid = found->second.pid;
    const auto scripted = std::find_if(processes.begin(), processes.end(),
                                       [pid](const ScriptedProcess& candidate) { return candidate.pid == pid; });
    if (scripted == processes.end() || !scripted->path || std::uint32_t(scripted->path->size()) + 1 > *size)
        return false;
    *size = static_cast<std::uint32_t>(copyUnits(*scripted->path, buffer, static_cast<int>(*size)));
    return true;
}

std::uint32_t ScriptedDesktop::fileVersionInfoSize(const char16_t* path, std::uint32_t* handle)
{
    *handle = 0;
    const QString file = pathArgument(path);
    if (enter(DesktopCall::FileVersionInfoSize, file))
        return 0;
    const auto found = versionFiles.find(file);
    if (found == versionFiles.end())
        return 0;
    return found->second.reportedSize.value_or(static_cast<std::uint32_t>(blockOf(found->second).size()));
}

bool ScriptedDesktop::fileVersionInfo(const char16_t* path, std::uint32_t, std::uint32_t length, void* data)
{
    const QString file = pathArgument(path);
    if (enter(DesktopCall::FileVersionInfo, file))
        return false;
    const auto found = versionFiles.find(file);
    if (found == versionFiles.end())
        return false;
    const std::vector<std::uint8_t> block = blockOf(found->second);
    if (length < block.size())
        return false;
    std::memcpy(data, block.data(), block.size());
    return true;
}

bool ScriptedDesktop::verQueryValue(const void* block, const char16_t* subBlock, const void** value,
                                    std::uint32_t* length)
{
    if (enter(DesktopCall::VerQueryValue, pathArgument(subBlock)))
        return false;
    return platform::queryVersionBlock(block, subBlock, value, length);
}

std::uint32_t ScriptedDesktop::currentProcessId()
{
    enter(DesktopCall::CurrentProcessId, {});
    return ownPid;
}

}  // namespace testsupport
