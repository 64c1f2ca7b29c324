#include "platform/key_events.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {

std::uint64_t tickCount64()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1'000'000;
}

namespace {

// Raw key events come from the devices themselves, before any window is chosen, so they
// arrive on a connection of our own whatever window has the focus.
class XInputKeyDownWatch final : public KeyDownWatch {
public:
    XInputKeyDownWatch(Display* display, int opcode, int stopFd, std::function<void()> onKeyDown)
        : m_display(display)
        , m_opcode(opcode)
        , m_stopFd(stopFd)
        , m_onKeyDown(std::move(onKeyDown))
        , m_thread([this] { run(); })
    {
    }

    ~XInputKeyDownWatch() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
        XCloseDisplay(m_display);
        ::close(m_stopFd);
    }

private:
    void run()
    {
        pollfd entries[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        for (;;) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type == GenericEvent && cookie->extension == m_opcode && cookie->evtype == XI_RawKeyPress)
                    m_onKeyDown();
            }
            if (::poll(entries, 2, -1) < 0)
                continue;
            if (entries[1].revents != 0)
                return;
            if (entries[0].revents & (POLLERR | POLLHUP))
                return;  // the display went away
        }
    }

    Display* m_display;
    int m_opcode;
    int m_stopFd;
    std::function<void()> m_onKeyDown;
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<KeyDownWatch> watchKeyDowns(std::function<void()> onKeyDown)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<XInputKeyDownWatch>(display, opcode, stopFd, std::move(onKeyDown));
}

}  // namespace platform
