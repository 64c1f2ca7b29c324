// x11-test-client: opens top-level windows with chosen properties, prints
// "ready" once the server (and the window manager, when one runs) has them,
// then obeys commands on standard input, answering each with "ok":
//   title TEXT    retitle the first window
//   clipboard     take the CLIPBOARD selection again
//   raise         ask the window manager to activate and raise the first window
//   destroy       destroy every window
//   quit          exit
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string title = "x11-test-client";
    bool hasLegacyTitle = false;
    std::string legacyTitle;  // WM_NAME, when not the same as _NET_WM_NAME
    bool netWmName = true;
    std::string windowClass = "X11TestClient";
    long netWmPid = -1;
    bool ownClipboard = false;
    bool above = false;
    long desktop = -1;
    bool iconify = false;
    int windows = 1;
};

[[noreturn]] void usage(const char* problem)
{
    std::fprintf(stderr,
                 "x11-test-client: %s\n"
                 "usage: x11-test-client [--title T] [--legacy-title T] [--no-net-wm-name] [--class C]\n"
                 "                       [--net-wm-pid N] [--own-clipboard] [--above] [--desktop N] [--iconify]\n"
                 "                       [--windows N]\n",
                 problem);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value after " + argument).c_str());
            return argv[++i];
        };
        if (argument == "--title")
            options.title = value();
        else if (argument == "--legacy-title") {
            options.hasLegacyTitle = true;
            options.legacyTitle = value();
        } else if (argument == "--no-net-wm-name")
            options.netWmName = false;
        else if (argument == "--class")
            options.windowClass = value();
        else if (argument == "--net-wm-pid")
            options.netWmPid = std::strtol(value().c_str(), nullptr, 10);
        else if (argument == "--own-clipboard")
            options.ownClipboard = true;
        else if (argument == "--above")
            options.above = true;
        else if (argument == "--desktop")
            options.desktop = std::strtol(value().c_str(), nullptr, 10);
        else if (argument == "--iconify")
            options.iconify = true;
        else if (argument == "--windows")
            options.windows = std::max(1, std::atoi(value().c_str()));
        else
            usage(("unknown argument " + argument).c_str());
    }
    return options;
}

class Client {
public:
    explicit Client(Options options)
        : m_options(std::move(options))
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            std::fprintf(stderr, "x11-test-client: cannot open display\n");
            std::exit(1);
        }
        m_root = DefaultRootWindow(m_display);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_netWmName = XInternAtom(m_display, "_NET_WM_NAME", False);
        m_managed = hasWindowManager();
    }

    void createWindows()
    {
        for (int i = 0; i < m_options.windows; ++i) {
            XSetWindowAttributes attributes{};
            attributes.event_mask = PropertyChangeMask | StructureNotifyMask;
            const Window window = XCreateWindow(m_display, m_root, 20 + i % 50, 20 + i % 40, 320 + i % 7, 200 + i % 5, 0,
                                                CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
            m_windows.push_back(window);
            const std::string title = m_options.windows > 1 ? m_options.title + " " + std::to_string(i + 1) : m_options.title;
            if (m_options.netWmName)
                setCurrentTitle(window, title);
            XStoreName(m_display, window, m_options.hasLegacyTitle ? m_options.legacyTitle.c_str() : title.c_str());
            XClassHint hint{const_cast<char*>("x11-test-client"), const_cast<char*>(m_options.windowClass.c_str())};
            XSetClassHint(m_display, window, &hint);
            if (m_options.netWmPid >= 0)
                setCardinal(window, "_NET_WM_PID", static_cast<unsigned long>(m_options.netWmPid));
            if (m_options.desktop >= 0)
                setCardinal(window, "_NET_WM_DESKTOP", static_cast<unsigned long>(m_options.desktop));
            const bool above = m_options.above || (m_options.windows > 1 && i % 10 == 3);
            if (above) {
                Atom state = XInternAtom(m_display, "_NET_WM_STATE_ABOVE", False);
                XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_STATE", False), XA_ATOM, 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(&state), 1);
            }
            const bool iconic = m_options.iconify || (m_options.windows > 1 && i % 10 == 7);
            if (iconic) {
                XWMHints hints{};
                hints.flags = StateHint;
                hints.initial_state = IconicState;
                XSetWMHints(m_display, window, &hints);
            }
            XMapWindow(m_display, window);
        }
        if (m_options.ownClipboard)
            takeClipboard();
        waitUntilShown();
        XSync(m_display, False);
    }

    void run()
    {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string pending;
        for (;;) {
            drainEvents();
            pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(m_display), POLLIN, 0}};
            if (poll(fds, 2, 1000) < 0)
                continue;
            if (!(fds[0].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t got = read(0, buffer, sizeof(buffer));
            if (got <= 0)
                return;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!obey(line))
                    return;
            }
        }
    }

private:
    bool obey(const std::string& line)
    {
        if (line == "quit")
            return false;
        if (line.rfind("title ", 0) == 0 && !m_windows.empty())
            setTitle(m_windows.front(), line.substr(6));
        else if (line == "clipboard")
            takeClipboard();
        else if (line == "raise" && !m_windows.empty())
            activate(m_windows.front());
        else if (line == "destroy") {
            for (const Window window : m_windows)
                XDestroyWindow(m_display, window);
            m_windows.clear();
        } else {
            std::printf("unknown command\n");
            std::fflush(stdout);
            return true;
        }
        XSync(m_display, False);
        std::printf("ok\n");
        std::fflush(stdout);
        return true;
    }

    bool hasWindowManager()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
        const bool found = XGetWindowProperty(m_display, m_root, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                              &after, &data) == Success
                           && count == 1;
        if (data)
            XFree(data);
        return found;
    }

    void setTitle(Window window, const std::string& title)
    {
        setCurrentTitle(window, title);
        XStoreName(m_display, window, title.c_str());
    }

    void setCurrentTitle(Window window, const std::string& title)
    {
        XChangeProperty(m_display, window, m_netWmName, m_utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    }

    void setCardinal(Window window, const char* name, unsigned long value)
    {
        XChangeProperty(m_display, window, XInternAtom(m_display, name, False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    }

    void takeClipboard()
    {
        if (!m_windows.empty())
            XSetSelectionOwner(m_display, m_clipboard, m_windows.front(), CurrentTime);
    }

    void activate(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // from a pager: obeyed without focus-stealing checks
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XRaiseWindow(m_display, window);
    }

    // Managed once the window manager lists it (it may keep a window on another
    // desktop unmapped and without WM_STATE); else once mapped.
    bool isShown(Window window)
    {
        if (m_managed) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            bool listed = false;
            if (XGetWindowProperty(m_display, m_root, XInternAtom(m_display, "_NET_CLIENT_LIST", False), 0, 1 << 16,
                                   False, XA_WINDOW, &type, &format, &count, &after, &data)
                    == Success
                && data && format == 32) {
                const auto* windows = reinterpret_cast<const unsigned long*>(data);
                listed = std::find(windows, windows + count, window) != windows + count;
            }
            if (data)
                XFree(data);
            return listed;
        }
        XWindowAttributes attributes;
        return m_options.iconify || (XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable);
    }

    // The window manager takes a moment to adopt new windows; wait for it, but
    // not forever.
    void waitUntilShown()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::size_t next = 0;
        while (next < m_windows.size() && std::chrono::steady_clock::now() < deadline) {
            XSync(m_display, False);
            drainEvents();
            while (next < m_windows.size() && isShown(m_windows[next]))
                ++next;
            if (next < m_windows.size()) {
                pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
                poll(&fd, 1, 20);
            }
        }
    }

    void drainEvents()
    {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    Options m_options;
    Display* m_display = nullptr;
    Window m_root = 0;
    Atom m_clipboard = 0;
    Atom m_utf8 = 0;
    Atom m_netWmName = 0;
    bool m_managed = false;
    std::vector<Window> m_windows;
};

}  // namespace

int main(int argc, char** argv)
{
    Client client(parse(argc, argv));
    client.createWindows();
    client.run();
    return 0;
}
