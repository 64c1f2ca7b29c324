// The X connection as one file on purpose: its event handling and its batched refresh
// of many windows share the cache of window facts and the error trap around every
// request, which would otherwise have to be opened up in a header for both halves.
#include "platform/linux/x11_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <xcb/xcb.h>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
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
// What Xlib's class-hint reader asks for.
constexpr long kClassHintLongs = BUFSIZ;

// A reply of xcb, freed with free().
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> owned(T* reply)
{
    return XcbReply<T>(reply, &std::free);
}

X11Connection::PropertyValue valueOf(Atom type, int format, unsigned long count, const void* data, bool longs)
{
    X11Connection::PropertyValue value;
    value.type = type;
    value.format = format;
    value.count = count;
    if (!data)
        return value;
    if (format == 32) {
        value.items.resize(count);
        for (unsigned long i = 0; i < count; ++i) {
            if (longs)
                value.items[i] = static_cast<std::uint32_t>(static_cast<const unsigned long*>(data)[i] & 0xFFFFFFFFul);
            else
                std::memcpy(&value.items[i], static_cast<const unsigned char*>(data) + 4 * i, 4);
        }
    } else if (format == 8) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        value.bytes.assign(bytes, bytes + count);
        value.bytes.push_back(0);
    }
    return value;
}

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

std::optional<X11Connection::PropertyValue> X11Connection::propertyValue(Window window, Atom name, Atom type,
                                                                         long maxLongs) const
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, maxLongs > 0 ? maxLongs : kMaxPropertyLongs, False, type,
                           &actualType, &format, &count, &after, &data)
        != Success)
        return std::nullopt;
    const XPointer<unsigned char> guard(data);
    return valueOf(actualType, format, count, data, true);
}

std::vector<std::uint32_t> X11Connection::cardinalsOf(const PropertyValue& value, Atom type) const
{
    if (value.type == type && value.format == 32)
        return value.items;
    return {};
}

std::optional<std::vector<std::uint32_t>> X11Connection::cardinals(Window window, Atom name, Atom type) const
{
    const std::optional<PropertyValue> value = propertyValue(window, name, type);
    if (!value)
        return std::nullopt;
    return cardinalsOf(*value, type);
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

QString X11Connection::textOf(const PropertyValue& value) const
{
    if (value.type == 0 || value.format != 8 || value.bytes.empty())
        return QString();
    const char* bytes = reinterpret_cast<const char*>(value.bytes.data());
    const auto size = static_cast<qsizetype>(value.count);
    if (value.type == utf8String)
        return QString::fromUtf8(bytes, size);
    if (value.type == XA_STRING)
        return QString::fromLatin1(bytes, size);
    XTextProperty text{const_cast<unsigned char*>(value.bytes.data()), value.type, value.format, value.count};
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) < Success || !list)
        return QString::fromLatin1(bytes, size);
    QString decoded = count > 0 ? QString::fromUtf8(list[0]) : QString();
    XFreeStringList(list);
    return decoded;
}

std::optional<QString> X11Connection::textProperty(Window window, Atom name) const
{
    const std::optional<PropertyValue> value = propertyValue(window, name);
    if (!value)
        return std::nullopt;
    return textOf(*value);
}

std::optional<QString> X11Connection::readTitle(Window window) const
{
    std::optional<QString> name = textProperty(window, wmName);
    if (name && name->isEmpty())
        name = textProperty(window, XA_WM_NAME);
    return name;
}

std::optional<QString> X11Connection::classOf(const PropertyValue& value) const
{
    // A class hint is two strings, the instance name and the class; without the separator
    // the class is empty.
    if (value.type != XA_STRING || value.format != 8 || value.bytes.empty())
        return std::nullopt;
    const char* bytes = reinterpret_cast<const char*>(value.bytes.data());
    const std::size_t nameLength = std::strlen(bytes);
    if (nameLength >= value.count)
        return QString::fromUtf8(bytes + value.count);
    return QString::fromUtf8(bytes + nameLength + 1);
}

std::optional<QString> X11Connection::readClass(Window window) const
{
    const std::optional<PropertyValue> value = propertyValue(window, XA_WM_CLASS, XA_STRING, kClassHintLongs);
    if (value) {
        if (std::optional<QString> windowClass = classOf(*value))
            return windowClass;
    }
    return attributes(window) ? std::optional<QString>(QString()) : std::nullopt;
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

std::vector<std::optional<X11Connection::WindowAttributes>> X11Connection::attributesOf(
    const std::vector<Window>& windows) const
{
    xcb_connection_t* connection = XGetXCBConnection(display);
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    cookies.reserve(windows.size());
    for (const Window window : windows)
        cookies.emplace_back(xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window)),
                             xcb_get_geometry(connection, static_cast<xcb_drawable_t>(window)));
    std::vector<std::optional<WindowAttributes>> read;
    read.reserve(windows.size());
    for (const auto& [attributesCookie, geometryCookie] : cookies) {
        xcb_generic_error_t* attributesError = nullptr;
        xcb_generic_error_t* geometryError = nullptr;
        const auto attributes = owned(xcb_get_window_attributes_reply(connection, attributesCookie, &attributesError));
        const auto geometry = owned(xcb_get_geometry_reply(connection, geometryCookie, &geometryError));
        std::free(attributesError);
        std::free(geometryError);
        if (!attributes || !geometry) {
            read.emplace_back();
            continue;
        }
        read.push_back(WindowAttributes{attributes->override_redirect != 0, attributes->map_state == XCB_MAP_STATE_VIEWABLE,
                                        geometry->depth, geometry->width, geometry->height});
    }
    return read;
}

void X11Connection::refreshMany(const std::vector<Window>& windows)
{
    xcb_connection_t* connection = XGetXCBConnection(display);
    // The requests of one window, in the order refreshed() reads them.
    struct Requests {
        Window window = 0;
        unsigned stale = 0;
        bool readAttributes = false;
        xcb_get_property_cookie_t desktop{}, extents{}, state{}, opacity{}, title{}, windowClass{};
        xcb_get_window_attributes_cookie_t attributes{};
        xcb_get_geometry_cookie_t geometry{};
    };
    const auto get = [&](Window window, Atom name, Atom type, long length) {
        return xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(name),
                                static_cast<xcb_atom_t>(type), 0, static_cast<std::uint32_t>(length));
    };
    std::vector<Requests> requests;
    std::unordered_set<Window> seen;
    for (const Window window : windows) {
        const auto it = facts.find(window);
        if (it == facts.end() || !seen.insert(window).second)
            continue;
        const WindowFacts& entry = it->second;
        if (entry.stale == 0 && entry.attributesRead)
            continue;
        Requests r;
        r.window = window;
        r.stale = entry.stale;
        r.readAttributes = !entry.attributesRead;
        if (r.stale & WindowFacts::Desktop)
            r.desktop = get(window, wmDesktop, XA_CARDINAL, kMaxPropertyLongs);
        if (r.stale & WindowFacts::Extents)
            r.extents = get(window, frameExtents, XA_CARDINAL, kMaxPropertyLongs);
        if (r.stale & WindowFacts::State)
            r.state = get(window, wmState, XA_ATOM, kMaxPropertyLongs);
        if (r.stale & WindowFacts::Opacity)
            r.opacity = get(window, windowOpacity, AnyPropertyType, kMaxPropertyLongs);
        if (r.stale & WindowFacts::Title)
            r.title = get(window, wmName, AnyPropertyType, kMaxPropertyLongs);
        if (r.stale & WindowFacts::Class)
            r.windowClass = get(window, XA_WM_CLASS, XA_STRING, kClassHintLongs);
        if (r.readAttributes) {
            r.attributes = xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window));
            r.geometry = xcb_get_geometry(connection, static_cast<xcb_drawable_t>(window));
        }
        requests.push_back(r);
    }
    const auto reply = [&](xcb_get_property_cookie_t cookie) -> std::optional<PropertyValue> {
        xcb_generic_error_t* error = nullptr;
        const auto answer = owned(xcb_get_property_reply(connection, cookie, &error));
        std::free(error);
        if (!answer)
            return std::nullopt;
        return valueOf(answer->type, answer->format, answer->value_len,
                       answer->type != 0 ? xcb_get_property_value(answer.get()) : nullptr, false);
    };
    // The legacy title is asked for only where the current one came back empty, in a second
    // batch once the first one's titles are in.
    struct Answers {
        std::optional<QString> title;
        bool needsLegacyTitle = false;
        xcb_get_property_cookie_t legacyTitle{};
    };
    std::vector<Answers> answers(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!(requests[i].stale & WindowFacts::Title))
            continue;
        if (const std::optional<PropertyValue> title = reply(requests[i].title))
            answers[i].title = textOf(*title);
        if (answers[i].title && answers[i].title->isEmpty()) {
            answers[i].needsLegacyTitle = true;
            answers[i].legacyTitle = get(requests[i].window, XA_WM_NAME, AnyPropertyType, kMaxPropertyLongs);
        }
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Requests& r = requests[i];
        // Every reply is taken, also after the window was found gone.
        const std::optional<PropertyValue> desktop = r.stale & WindowFacts::Desktop ? reply(r.desktop) : std::nullopt;
        const std::optional<PropertyValue> extents = r.stale & WindowFacts::Extents ? reply(r.extents) : std::nullopt;
        const std::optional<PropertyValue> state = r.stale & WindowFacts::State ? reply(r.state) : std::nullopt;
        const std::optional<PropertyValue> opacity = r.stale & WindowFacts::Opacity ? reply(r.opacity) : std::nullopt;
        const std::optional<PropertyValue> legacyTitle =
            answers[i].needsLegacyTitle ? reply(answers[i].legacyTitle) : std::nullopt;
        const std::optional<PropertyValue> windowClass = r.stale & WindowFacts::Class ? reply(r.windowClass) : std::nullopt;
        std::optional<int> depth;
        if (r.readAttributes) {
            xcb_generic_error_t* attributesError = nullptr;
            xcb_generic_error_t* geometryError = nullptr;
            const auto attributes = owned(xcb_get_window_attributes_reply(connection, r.attributes, &attributesError));
            const auto geometry = owned(xcb_get_geometry_reply(connection, r.geometry, &geometryError));
            std::free(attributesError);
            std::free(geometryError);
            if (attributes && geometry)
                depth = geometry->depth;
        }
        const auto it = facts.find(r.window);
        if (it == facts.end())
            continue;
        WindowFacts& entry = it->second;
        bool alive = true;
        const auto take = [&](unsigned bit, const auto& apply) {
            if (alive && (r.stale & bit)) {
                alive = apply();
                if (alive)
                    entry.stale &= ~bit;
            }
        };
        take(WindowFacts::Desktop, [&] {
            if (desktop) {
                const std::vector<std::uint32_t> items = cardinalsOf(*desktop, XA_CARDINAL);
                entry.desktop = items.empty() ? std::nullopt : std::optional<std::uint32_t>(items.front());
            }
            return desktop.has_value();
        });
        take(WindowFacts::Extents, [&] {
            if (extents)
                entry.extents = cardinalsOf(*extents, XA_CARDINAL);
            return extents.has_value();
        });
        take(WindowFacts::State, [&] {
            if (state) {
                const std::vector<std::uint32_t> atoms = cardinalsOf(*state, XA_ATOM);
                entry.above = std::find(atoms.begin(), atoms.end(), wmStateAbove) != atoms.end();
            }
            return state.has_value();
        });
        take(WindowFacts::Opacity, [&] {
            if (opacity)
                entry.opacity = opacity->type != 0;
            return opacity.has_value();
        });
        take(WindowFacts::Title, [&] {
            std::optional<QString> name = answers[i].title;
            if (name && name->isEmpty())
                name = legacyTitle ? std::optional<QString>(textOf(*legacyTitle)) : std::nullopt;
            if (name)
                entry.title = *name;
            return name.has_value();
        });
        take(WindowFacts::Class, [&] {
            // A value that is no class hint leaves the class empty while the window lives; a
            // failed request means that it is gone.
            const std::optional<QString> name =
                windowClass ? std::optional<QString>(classOf(*windowClass).value_or(QString())) : std::nullopt;
            if (name)
                entry.windowClass = *name;
            return name.has_value();
        });
        if (alive && r.readAttributes) {
            alive = depth.has_value();
            if (depth) {
                entry.depth = *depth;
                entry.attributesRead = true;
            }
        }
        if (!alive)
            facts.erase(it);
    }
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
