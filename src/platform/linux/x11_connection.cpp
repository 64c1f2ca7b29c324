#include "platform/linux/x11_connection.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>

namespace platform {
namespace {

std::vector<Display*>& probeDisplays()
{
    static std::vector<Display*> displays;
    return displays;
}

XErrorHandler g_previousErrorHandler = nullptr;
bool g_handlerInstalled = false;

// A window may go away between listing and query: on the probes' connections
// that is an expected, failed call.
int onXError(Display* display, XErrorEvent* event)
{
    const auto& ours = probeDisplays();
    if (std::find(ours.begin(), ours.end(), display) != ours.end())
        return 0;
    return g_previousErrorHandler ? g_previousErrorHandler(display, event) : 0;
}

constexpr long kMaxPropertyLongs = 1 << 18;  // 1 MiB of property data

}  // namespace

Display* openProbeDisplay()
{
    probeDisplays().reserve(probeDisplays().size() + 1);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    if (!g_handlerInstalled) {
        g_previousErrorHandler = XSetErrorHandler(onXError);
        g_handlerInstalled = true;
    }
    probeDisplays().push_back(display);
    return display;
}

X11Connection::~X11Connection()
{
    if (!display)
        return;
    XCloseDisplay(display);
    auto& ours = probeDisplays();
    ours.erase(std::remove(ours.begin(), ours.end(), display), ours.end());
}

Atom X11Connection::atom(const char* name) const
{
    return XInternAtom(display, name, False);
}

std::optional<X11Connection::Property> X11Connection::property(Window window, Atom name, Atom type) const
{
    Property result;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, kMaxPropertyLongs, False, type, &result.type, &result.format,
                           &result.count, &after, &data)
        != Success)
        return std::nullopt;
    result.data.reset(data);
    return result;
}

std::optional<std::vector<std::uint32_t>> X11Connection::cardinals(Window window, Atom name, Atom type) const
{
    std::optional<Property> value = property(window, name, type);
    if (!value)
        return std::nullopt;
    std::vector<std::uint32_t> items;
    if (value->type == type && value->format == 32 && value->data) {
        const auto* longs = reinterpret_cast<const unsigned long*>(value->data.get());
        for (unsigned long i = 0; i < value->count; ++i)
            items.push_back(static_cast<std::uint32_t>(longs[i] & 0xFFFFFFFFul));
    }
    return items;
}

std::optional<bool> X11Connection::hasProperty(Window window, Atom name) const
{
    const std::optional<Property> value = property(window, name);
    if (!value)
        return std::nullopt;
    return value->type != 0;
}

std::optional<XWindowAttributes> X11Connection::attributes(Window window) const
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    return attributes;
}

std::optional<std::vector<Window>> X11Connection::children(Window window) const
{
    Window rootReturn = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &list, &count))
        return std::nullopt;
    XPointer<Window> guard(list);
    return std::vector<Window>(list, list + count);
}

std::optional<QString> X11Connection::textProperty(Window window, Atom name) const
{
    std::optional<Property> value = property(window, name);
    if (!value)
        return std::nullopt;
    if (value->type == 0 || value->format != 8 || !value->data)
        return QString();
    const char* bytes = reinterpret_cast<const char*>(value->data.get());
    const auto size = static_cast<qsizetype>(value->count);
    if (value->type == utf8String)
        return QString::fromUtf8(bytes, size);
    if (value->type == XA_STRING)
        return QString::fromLatin1(bytes, size);
    XTextProperty text{value->data.get(), value->type, value->format, value->count};
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) < Success || !list)
        return QString::fromLatin1(bytes, size);
    QString decoded = count > 0 ? QString::fromUtf8(list[0]) : QString();
    XFreeStringList(list);
    return decoded;
}

std::optional<QString> X11Connection::readTitle(Window window) const
{
    std::optional<QString> name = textProperty(window, wmName);
    if (name && name->isEmpty())
        name = textProperty(window, XA_WM_NAME);
    return name;
}

std::optional<QString> X11Connection::readClass(Window window) const
{
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint))
        return attributes(window) ? std::optional<QString>(QString()) : std::nullopt;
    XPointer<char> name(hint.res_name);
    XPointer<char> windowClass(hint.res_class);
    return QString::fromUtf8(hint.res_class ? hint.res_class : "");
}

void X11Connection::handle(const XEvent& event)
{
    switch (event.type) {
    case CreateNotify:
        if (event.xcreatewindow.parent == root) {
            WindowFacts& created = facts[event.xcreatewindow.window];
            created.overrideRedirect = event.xcreatewindow.override_redirect;
            created.width = event.xcreatewindow.width;
            created.height = event.xcreatewindow.height;
        }
        break;
    case DestroyNotify:
        facts.erase(event.xdestroywindow.window);
        break;
    case MapNotify:
        if (auto it = facts.find(event.xmap.window); it != facts.end()) {
            it->second.viewable = true;
            it->second.overrideRedirect = event.xmap.override_redirect;
        }
        break;
    case UnmapNotify:
        if (auto it = facts.find(event.xunmap.window); it != facts.end())
            it->second.viewable = false;
        break;
    case ConfigureNotify:
        if (auto it = facts.find(event.xconfigure.window); it != facts.end()) {
            it->second.width = event.xconfigure.width;
            it->second.height = event.xconfigure.height;
            it->second.overrideRedirect = event.xconfigure.override_redirect;
        }
        break;
    case PropertyNotify:
        handleProperty(event.xproperty.window, event.xproperty.atom);
        break;
    default:
        if (hasFixes && event.type == fixesEventBase + XFixesSelectionNotify) {
            const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notice.subtype == XFixesSetSelectionOwnerNotify && notice.selection == clipboard)
                ++clipboardChanges;
        }
        break;
    }
}

void X11Connection::handleProperty(Window window, Atom name)
{
    if (window == root) {
        stackingStale |= name == clientListStacking;
        activeStale |= name == activeWindow;
        currentDesktopStale |= name == currentDesktop;
        return;
    }
    const auto it = facts.find(window);
    if (it == facts.end())
        return;
    unsigned& stale = it->second.stale;
    if (name == wmDesktop)
        stale |= WindowFacts::Desktop;
    else if (name == frameExtents)
        stale |= WindowFacts::Extents;
    else if (name == wmState)
        stale |= WindowFacts::State;
    else if (name == windowOpacity)
        stale |= WindowFacts::Opacity;
    else if (name == wmName || name == XA_WM_NAME)
        stale |= WindowFacts::Title;
    else if (name == XA_WM_CLASS)
        stale |= WindowFacts::Class;
}

void X11Connection::drainQueued()
{
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
    }
}

void X11Connection::synchronize()
{
    XSync(display, False);
    drainQueued();
}

void X11Connection::refreshRoot()
{
    if (stackingStale) {
        std::optional<Property> list = property(root, clientListStacking, XA_WINDOW);
        managed = list && list->type == XA_WINDOW && list->format == 32;
        stacking.clear();
        if (managed && list->data) {
            const auto* items = reinterpret_cast<const unsigned long*>(list->data.get());
            stacking.assign(items, items + list->count);
        }
        stackingStale = false;
    }
    if (activeStale) {
        const auto value = cardinals(root, activeWindow, XA_WINDOW);
        active = value && !value->empty() ? value->front() : 0;
        activeStale = false;
    }
    if (currentDesktopStale) {
        const auto value = cardinals(root, currentDesktop, XA_CARDINAL);
        current = value && !value->empty() ? std::optional<std::uint32_t>(value->front()) : std::nullopt;
        currentDesktopStale = false;
    }
}

bool X11Connection::watch(Window window, WindowFacts& entry)
{
    XSelectInput(display, window, StructureNotifyMask | PropertyChangeMask);
    const std::optional<XWindowAttributes> read = attributes(window);
    if (!read)
        return false;
    entry.watched = true;
    entry.attributesRead = true;
    entry.overrideRedirect = read->override_redirect;
    entry.viewable = read->map_state == IsViewable;
    entry.depth = read->depth;
    entry.width = read->width;
    entry.height = read->height;
    entry.stale = WindowFacts::All;
    return true;
}

bool X11Connection::learnRootChild(Window window, WindowFacts& entry)
{
    if (entry.attributesRead)
        return true;
    const std::optional<XWindowAttributes> read = attributes(window);
    if (!read)
        return false;
    entry.attributesRead = true;
    entry.overrideRedirect = read->override_redirect;
    entry.viewable = read->map_state == IsViewable;
    entry.depth = read->depth;
    entry.width = read->width;
    entry.height = read->height;
    return true;
}

void X11Connection::readOwners(const std::vector<Window>& windows)
{
    if (!hasResource || windows.empty())
        return;
    if (resourceMask == 0) {
        for (const Window window : windows) {
            if (const auto it = facts.find(window); it != facts.end()) {
                it->second.pid = readOwner(window);
                it->second.pidRead = true;
            }
        }
        return;
    }
    std::vector<XResClientIdSpec> specs;
    specs.reserve(windows.size());
    for (const Window window : windows)
        specs.push_back(XResClientIdSpec{window, XRES_CLIENT_ID_PID_MASK});
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, static_cast<long>(specs.size()), specs.data(), &count, &values) != Success)
        return;
    std::unordered_map<XID, std::uint32_t> pids;
    for (long i = 0; i < count; ++i) {
        const pid_t pid = XResGetClientPid(&values[i]);
        if (pid > 0)
            pids[values[i].spec.client & ~resourceMask] = static_cast<std::uint32_t>(pid);
    }
    XResClientIdsDestroy(count, values);
    for (const Window window : windows) {
        const auto it = facts.find(window);
        if (it == facts.end())
            continue;
        // A client without a known pid (one connected over TCP) stays at 0.
        const auto pid = pids.find(window & ~resourceMask);
        it->second.pid = pid != pids.end() ? pid->second : 0;
        it->second.pidRead = true;
    }
}

std::uint32_t X11Connection::readOwner(Window window) const
{
    if (!hasResource || window == 0)
        return 0;
    XResClientIdSpec spec{static_cast<XID>(window), XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success)
        return 0;
    std::uint32_t pid = 0;
    for (long i = 0; i < count && pid == 0; ++i) {
        const pid_t value = XResGetClientPid(&values[i]);
        if (value > 0)
            pid = static_cast<std::uint32_t>(value);
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

WindowFacts* X11Connection::refreshed(Window window)
{
    const auto it = facts.find(window);
    if (it == facts.end())
        return nullptr;
    WindowFacts& entry = it->second;
    bool alive = true;
    const auto take = [&](unsigned bit, auto read) {
        if (alive && (entry.stale & bit)) {
            alive = read();
            if (alive)
                entry.stale &= ~bit;
        }
    };
    take(WindowFacts::Desktop, [&] {
        const auto value = cardinals(window, wmDesktop, XA_CARDINAL);
        if (value)
            entry.desktop = value->empty() ? std::nullopt : std::optional<std::uint32_t>(value->front());
        return value.has_value();
    });
    take(WindowFacts::Extents, [&] {
        const auto value = cardinals(window, frameExtents, XA_CARDINAL);
        if (value)
            entry.extents = *value;
        return value.has_value();
    });
    take(WindowFacts::State, [&] {
        const auto value = cardinals(window, wmState, XA_ATOM);
        if (value)
            entry.above = std::find(value->begin(), value->end(), wmStateAbove) != value->end();
        return value.has_value();
    });
    take(WindowFacts::Opacity, [&] {
        const auto value = hasProperty(window, windowOpacity);
        if (value)
            entry.opacity = *value;
        return value.has_value();
    });
    take(WindowFacts::Title, [&] {
        const auto value = readTitle(window);
        if (value)
            entry.title = *value;
        return value.has_value();
    });
    take(WindowFacts::Class, [&] {
        const auto value = readClass(window);
        if (value)
            entry.windowClass = *value;
        return value.has_value();
    });
    if (alive && !entry.attributesRead) {
        const std::optional<XWindowAttributes> read = attributes(window);
        alive = read.has_value();
        if (read) {
            entry.depth = read->depth;
            entry.attributesRead = true;
        }
    }
    if (!alive) {
        facts.erase(it);
        return nullptr;
    }
    return &entry;
}

}  // namespace platform
