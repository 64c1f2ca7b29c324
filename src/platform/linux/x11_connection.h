#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// Xlib's macros (None, Bool, Status, ...) clash with Qt: X headers come last,
// and this header only after every Qt header of the file that includes it.
#include <X11/Xlib.h>

namespace platform {

struct XFreeDeleter {
    void operator()(void* data) const
    {
        if (data)
            XFree(data);
    }
};
template <typename T>
using XPointer = std::unique_ptr<T, XFreeDeleter>;

// Opens the display named by DISPLAY for the probes; errors on it are then
// swallowed (they show as failed calls) instead of ending the process, and
// errors on other connections go to the handler that was there before.
// Null when the server cannot be reached.
Display* openProbeDisplay();

// What the probe knows of one window it watches. Events keep it current, so a
// snapshot asks the server only about windows that are new or that changed.
struct WindowFacts {
    enum Stale : unsigned {
        Desktop = 1u << 0,
        Extents = 1u << 1,
        State = 1u << 2,
        Opacity = 1u << 3,
        Title = 1u << 4,
        Class = 1u << 5,
        All = 0x3Fu,
    };
    bool watched = false;  // we selected its structure and property events
    bool attributesRead = false;  // depth and the rest were read once (InputOnly windows have depth 0)
    bool overrideRedirect = false;
    bool viewable = false;
    int depth = 0;
    int width = 0;
    int height = 0;
    std::uint32_t pid = 0;
    bool pidRead = false;
    unsigned stale = All;
    std::optional<std::uint32_t> desktop;
    std::vector<std::uint32_t> extents;
    bool above = false;
    bool opacity = false;
    QString title;
    QString windowClass;
};

// The probes' connection and what it keeps of the desktop between readings.
struct X11Connection {
    Display* display = nullptr;
    Window root = 0;
    Atom clientListStacking = 0;
    Atom activeWindow = 0;
    Atom wmDesktop = 0;
    Atom currentDesktop = 0;
    Atom frameExtents = 0;
    Atom wmState = 0;
    Atom wmStateAbove = 0;
    Atom windowOpacity = 0;
    Atom wmName = 0;
    Atom utf8String = 0;
    Atom clipboard = 0;
    bool hasResource = false;
    XID resourceMask = 0;
    bool hasFixes = false;
    int fixesEventBase = 0;
    bool hasSaver = false;
    bool hasXinerama = false;
    bool hasRandr = false;
    bool hasVnc = false;
    std::uint32_t clipboardChanges = 0;

    std::unordered_map<Window, WindowFacts> facts;
    // Notices that arrived after the listing are read once, before the first
    // window is asked about, not once per window.
    bool readSinceListing = false;
    // Root properties, read again only after a change notice.
    bool stackingStale = true;
    bool managed = false;
    std::vector<Window> stacking;  // bottom to top
    bool activeStale = true;
    Window active = 0;
    bool currentDesktopStale = true;
    std::optional<std::uint32_t> current;

    X11Connection() = default;
    ~X11Connection();  // closes the display
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Atom atom(const char* name) const;

    struct Property {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        XPointer<unsigned char> data;
    };

    // A property's value as the readers below take it: items of format 32 as 32-bit values,
    // of format 8 as bytes (with a terminating zero past `count`).
    struct PropertyValue {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        std::vector<std::uint32_t> items;
        std::vector<unsigned char> bytes;
    };

    // None when the request failed (the window is gone); an absent property has type 0.
    std::optional<Property> property(Window window, Atom name, Atom type = AnyPropertyType) const;
    std::optional<PropertyValue> propertyValue(Window window, Atom name, Atom type = AnyPropertyType,
                                               long maxLongs = 0) const;

    // How the readers read a value, the same whichever way it was fetched.
    std::vector<std::uint32_t> cardinalsOf(const PropertyValue& value, Atom type) const;
    QString textOf(const PropertyValue& value) const;
    // The class of a WM_CLASS value; none when the value is not a class hint.
    std::optional<QString> classOf(const PropertyValue& value) const;

    // 32-bit items of a property; Xlib hands them over as longs.
    std::optional<std::vector<std::uint32_t>> cardinals(Window window, Atom name, Atom type) const;

    std::optional<bool> hasProperty(Window window, Atom name) const;

    std::optional<XWindowAttributes> attributes(Window window) const;

    // Children bottom to top; none when the window is gone.
    std::optional<std::vector<Window>> children(Window window) const;

    std::optional<QString> textProperty(Window window, Atom name) const;

    std::optional<QString> readTitle(Window window) const;

    std::optional<QString> readClass(Window window) const;

    void handle(const XEvent& event);

    void handleProperty(Window window, Atom name);

    // Events already received, without asking the server for more.
    void drainQueued();

    // Every notice the server sent before this call has been handled afterwards.
    void synchronize();

    void refreshRoot();

    // Starts watching a window: events first, then the reading, so no change
    // can fall between them. False when the window is gone.
    bool watch(Window window, WindowFacts& entry);

    // Root children are known from the root's notices; only their depth is read once.
    bool learnRootChild(Window window, WindowFacts& entry);

    // The owners of many windows in one request. Replies come one per client,
    // named by the client's resource base.
    void readOwners(const std::vector<Window>& windows);

    // What watching or learning a window reads of it, for many windows at once.
    struct WindowAttributes {
        bool overrideRedirect = false;
        bool viewable = false;
        int depth = 0;
        int width = 0;
        int height = 0;
    };
    // None for a window that is gone. Every request goes out before the first reply is
    // awaited, so the server answers in one stream instead of one round trip a window.
    std::vector<std::optional<WindowAttributes>> attributesOf(const std::vector<Window>& windows) const;

    // refreshed() for many windows at once, with the same requests sent together: what is
    // stale of each is read, and windows that are gone are forgotten.
    void refreshMany(const std::vector<Window>& windows);

    std::uint32_t readOwner(Window window) const;

    // Fills what changed since the last reading; erases the entry when the window is gone.
    WindowFacts* refreshed(Window window);
};

}  // namespace platform
