#include "platform/screen_capture.h"
#include "support/manual_loop.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using platform::ScreenImage;

namespace {

// A connection of the test's own that puts plain coloured rectangles on the
// screen: override-redirect windows, which the server paints with their
// background as soon as they are mapped.
class ColourWindows {
public:
    ColourWindows()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~ColourWindows()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }

    void add(int x, int y, int width, int height, std::uint32_t rgb)
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = rgb;  // 24-bit TrueColor: 0xRRGGBB
        const Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, width, height, 0,
                                            CopyFromParent, InputOutput, CopyFromParent,
                                            CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(m_display, window);
        XSync(m_display, False);
    }

    // Declares the displays that share the screen, as a multi-head setup does.
    void setMonitor(const char* name, int x, int y, int width, int height)
    {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(m_display, 0);
        monitor->name = XInternAtom(m_display, name, False);
        monitor->x = x;
        monitor->y = y;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        XRRSetMonitor(m_display, DefaultRootWindow(m_display), monitor);
        XRRFreeMonitors(monitor);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// Blue, green, red of one pixel; the fourth byte means nothing.
std::uint32_t colourAt(const ScreenImage& image, int x, int y)
{
    const auto* pixel = reinterpret_cast<const unsigned char*>(image.pixels.constData())
        + (std::size_t(y) * image.width + x) * 4;
    return std::uint32_t(pixel[2]) << 16 | std::uint32_t(pixel[1]) << 8 | pixel[0];
}

// Each channel within `slack` of the expected one.
bool near(std::uint32_t colour, std::uint32_t expected, int slack = 2)
{
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(int((colour >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > slack)
            return false;
    }
    return true;
}

std::optional<ScreenImage> capture(std::optional<int> maxWidth = std::nullopt)
{
    testsupport::ManualLoop loop;
    const std::unique_ptr<platform::ScreenGrabber> grabber = platform::createScreenGrabber();
    return platform::captureVirtualScreen(*grabber, maxWidth).result();
}

}  // namespace

TEST(ScreenCaptureX11, CapturesBothDisplaysWithTheirColours)
{
    testsupport::XServer session(testsupport::XServer::WindowManager::Absent, QStringLiteral("3840x1080"));
    ASSERT_TRUE(session.error().isEmpty()) << session.error().toStdString();
    ColourWindows windows;
    ASSERT_TRUE(windows.isOpen());
    windows.setMonitor("LEFT", 0, 0, 1920, 1080);
    windows.setMonitor("RIGHT", 1920, 0, 1920, 1080);
    windows.add(100, 100, 400, 300, 0xFF0000);
    windows.add(2400, 500, 800, 400, 0x2080C0);

    const std::optional<ScreenImage> full = capture();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 3840);
    EXPECT_EQ(full->height, 1080);
    EXPECT_EQ(colourAt(*full, 100, 100), 0xFF0000u);
    EXPECT_EQ(colourAt(*full, 499, 399), 0xFF0000u);
    EXPECT_NE(colourAt(*full, 500, 400), 0xFF0000u);
    EXPECT_EQ(colourAt(*full, 2400, 500), 0x2080C0u);
    EXPECT_EQ(colourAt(*full, 3199, 899), 0x2080C0u);

    // 3840 x 1080 into 1024 wide: 1024 x 288, each pixel the average of
    // 3.75 x 3.75 source pixels. Inside the rectangles the colour holds.
    const std::optional<ScreenImage> narrowed = capture(1024);
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(narrowed->width, 1024);
    EXPECT_EQ(narrowed->height, 288);
    EXPECT_TRUE(near(colourAt(*narrowed, 80, 66), 0xFF0000));    // (300, 250) on the screen
    EXPECT_TRUE(near(colourAt(*narrowed, 746, 186), 0x2080C0));  // (2800, 700)

    for (const int limit : {3840, 4000}) {
        const std::optional<ScreenImage> unscaled = capture(limit);
        ASSERT_TRUE(unscaled);
        EXPECT_EQ(unscaled->width, 3840);
        EXPECT_EQ(unscaled->pixels, full->pixels);
    }
}

TEST(ScreenCaptureX11, IncludesWhatNoDisplayCoversInTheBoundingBox)
{
    testsupport::XServer session(testsupport::XServer::WindowManager::Absent, QStringLiteral("3200x1080"));
    ASSERT_TRUE(session.error().isEmpty()) << session.error().toStdString();
    ColourWindows windows;
    ASSERT_TRUE(windows.isOpen());
    windows.setMonitor("LEFT", 0, 0, 1920, 1080);
    windows.setMonitor("RIGHT", 1920, 0, 1280, 720);
    // Below the shorter display, where no display shows it.
    windows.add(2000, 800, 200, 200, 0x00FF00);

    const std::optional<ScreenImage> image = capture();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3200);
    EXPECT_EQ(image->height, 1080);
    EXPECT_EQ(colourAt(*image, 2100, 900), 0x00FF00u);
}

TEST(ScreenCaptureX11, GivesNoneWithoutADisplay)
{
    const QByteArray previous = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":987654");
    EXPECT_FALSE(capture());
    qputenv("DISPLAY", previous);
}
