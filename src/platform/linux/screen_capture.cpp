#include "platform/screen_capture.h"

#include "platform/linux/x11_connection.h"
#include "platform/screen_capture_scale.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

namespace platform {
namespace {

// A connection of its own for each reading: a capture is rare, and a
// connection kept across readings would take the process down with Xlib's
// fatal I/O handler once its server went away.
std::unique_ptr<X11Connection> connect()
{
    Display* display = openProbeDisplay();
    if (!display)
        return nullptr;
    auto connection = std::make_unique<X11Connection>();
    connection->display = display;
    connection->root = DefaultRootWindow(display);
    return connection;
}

struct ImageOwner {
    void operator()(XImage* image) const
    {
        if (image)
            XDestroyImage(image);
    }
};
using ImagePointer = std::unique_ptr<XImage, ImageOwner>;

// A shared-memory image of the root window, attached to the server while it lives.
class SharedImage {
public:
    SharedImage(Display* display, int width, int height)
        : m_display(display)
    {
        Screen* screen = DefaultScreenOfDisplay(display);
        m_image = XShmCreateImage(display, DefaultVisualOfScreen(screen), DefaultDepthOfScreen(screen), ZPixmap,
                                  nullptr, &m_info, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!m_image)
            return;
        m_info.shmid = shmget(IPC_PRIVATE, std::size_t(m_image->bytes_per_line) * height, IPC_CREAT | 0600);
        if (m_info.shmid < 0)
            return;
        void* address = shmat(m_info.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(m_info.shmid, IPC_RMID, nullptr);
            m_info.shmid = -1;
            return;
        }
        m_info.shmaddr = m_image->data = static_cast<char*>(address);
        m_info.readOnly = False;
        m_attached = XShmAttach(display, &m_info);
        XSync(display, False);
        // Marked for removal at once: the segment goes when both sides detach,
        // also when this process ends without detaching.
        shmctl(m_info.shmid, IPC_RMID, nullptr);
    }
    ~SharedImage()
    {
        if (m_attached) {
            XShmDetach(m_display, &m_info);
            XSync(m_display, False);
        }
        if (m_info.shmaddr)
            shmdt(m_info.shmaddr);
        if (m_image) {
            m_image->data = nullptr;  // not Xlib's to free
            XDestroyImage(m_image);
        }
    }
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    XImage* read(Window root, int x, int y)
    {
        if (!m_attached || !m_image)
            return nullptr;
        return XShmGetImage(m_display, root, m_image, x, y, AllPlanes) ? m_image : nullptr;
    }

private:
    Display* m_display;
    XShmSegmentInfo m_info{};
    XImage* m_image = nullptr;
    bool m_attached = false;
};

bool isBlueGreenRedX(const XImage& image)
{
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000
        && image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

unsigned channelOf(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const unsigned long bits = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<unsigned>(bits == 0xFF ? value : value * 255 / bits);
}

// Any other visual, pixel by pixel (slow, but only for unusual servers).
QByteArray convertedPixels(XImage& image)
{
    QByteArray pixels(qsizetype(image.width) * image.height * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(pixels.data());
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x, out += 4) {
            const unsigned long pixel = XGetPixel(&image, x, y);
            out[0] = static_cast<unsigned char>(channelOf(pixel, image.blue_mask));
            out[1] = static_cast<unsigned char>(channelOf(pixel, image.green_mask));
            out[2] = static_cast<unsigned char>(channelOf(pixel, image.red_mask));
            out[3] = 0xFF;
        }
    }
    return pixels;
}

QByteArray pixelsOf(XImage& image, int outputWidth, int outputHeight)
{
    const auto* data = reinterpret_cast<const unsigned char*>(image.data);
    std::size_t stride = std::size_t(image.bytes_per_line);
    QByteArray converted;
    if (!isBlueGreenRedX(image)) {
        converted = convertedPixels(image);
        data = reinterpret_cast<const unsigned char*>(converted.constData());
        stride = std::size_t(image.width) * 4;
    }
    if (outputWidth != image.width || outputHeight != image.height)
        return averageScalePixels(data, image.width, image.height, stride, outputWidth, outputHeight);
    if (!converted.isNull())
        return converted;
    const std::size_t row = std::size_t(image.width) * 4;
    QByteArray pixels(qsizetype(row * image.height), Qt::Uninitialized);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(pixels.data() + row * y, data + stride * y, row);
    return pixels;
}

class X11ScreenGrabber final : public ScreenGrabber {
public:
    std::optional<ScreenArea> virtualScreen() override
    {
        const std::unique_ptr<X11Connection> connection = connect();
        if (!connection)
            return std::nullopt;
        Display* display = connection->display;
        const int rootWidth = DisplayWidth(display, DefaultScreen(display));
        const int rootHeight = DisplayHeight(display, DefaultScreen(display));

        // The displays' bounding box; the root may be larger than what they show.
        int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
        const auto include = [&](int x, int y, int width, int height) {
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x + width);
            bottom = std::max(bottom, y + height);
        };
        int eventBase = 0, errorBase = 0, count = 0;
        if (XineramaQueryExtension(display, &eventBase, &errorBase) && XineramaIsActive(display)) {
            XPointer<XineramaScreenInfo> screens(XineramaQueryScreens(display, &count));
            for (int i = 0; screens && i < count; ++i)
                include(screens.get()[i].x_org, screens.get()[i].y_org, screens.get()[i].width, screens.get()[i].height);
        } else if (XRRQueryExtension(display, &eventBase, &errorBase)) {
            XRRMonitorInfo* monitors = XRRGetMonitors(display, connection->root, True, &count);
            for (int i = 0; monitors && i < count; ++i)
                include(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
            if (monitors)
                XRRFreeMonitors(monitors);
        }
        if (left == INT_MAX)
            return ScreenArea{0, 0, rootWidth, rootHeight};
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, rootWidth);
        bottom = std::min(bottom, rootHeight);
        return ScreenArea{left, top, right - left, bottom - top};
    }

    std::optional<QByteArray> grab(const ScreenArea& area, int outputWidth, int outputHeight) override
    {
        if (area.width <= 0 || area.height <= 0 || outputWidth <= 0 || outputHeight <= 0
            || outputWidth > area.width || outputHeight > area.height)
            return std::nullopt;
        const std::unique_ptr<X11Connection> connection = connect();
        if (!connection)
            return std::nullopt;
        Display* display = connection->display;
        if (XShmQueryExtension(display)) {
            SharedImage shared(display, area.width, area.height);
            if (XImage* image = shared.read(connection->root, area.x, area.y))
                return pixelsOf(*image, outputWidth, outputHeight);
        }
        // Without shared memory (a remote server, or none granted).
        const ImagePointer image(XGetImage(display, connection->root, area.x, area.y,
                                           static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                                           AllPlanes, ZPixmap));
        if (!image)
            return std::nullopt;
        return pixelsOf(*image, outputWidth, outputHeight);
    }
};

}  // namespace

std::unique_ptr<ScreenGrabber> createScreenGrabber()
{
    return std::make_unique<X11ScreenGrabber>();
}

}  // namespace platform
