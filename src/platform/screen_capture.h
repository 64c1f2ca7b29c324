#pragma once

#include "base/future.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace platform {

// One picture of the whole virtual screen. Rows run from the top down, each
// width * 4 bytes with no padding; each pixel is blue, green, red and a fourth
// byte that carries no meaning.
struct ScreenImage {
    QByteArray pixels;
    int width = 0;
    int height = 0;
};

// The bounding rectangle of all attached displays, in desktop coordinates.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The screen as the capture reads it. Main thread only.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // None when the displays cannot be read.
    virtual std::optional<ScreenArea> virtualScreen() = 0;

    // Copies `area` into outputWidth x outputHeight pixels of the layout of
    // ScreenImage, averaging when the sizes differ. None when the system call
    // fails; a failed allocation throws std::bad_alloc after everything held
    // has been given back.
    virtual std::optional<QByteArray> grab(const ScreenArea& area, int outputWidth, int outputHeight) = 0;
};

// The screen of the current session (the X display named by DISPLAY); its
// calls fail while no display can be reached. Defined once per operating system.
std::unique_ptr<ScreenGrabber> createScreenGrabber();

// The process's grabber, made on first use and kept.
ScreenGrabber& sharedScreenGrabber();

// Takes the picture synchronously on the calling thread and gives it as an
// already completed future: none when the screen cannot be read or copied.
// With `maxWidth` below the screen's width the picture is narrowed to that
// width, the height following in proportion (rounded, at least 1). A failed
// allocation fails the future; a `maxWidth` below 1 throws std::invalid_argument.
base::Future<std::optional<ScreenImage>> captureVirtualScreen(ScreenGrabber& grabber,
                                                              std::optional<int> maxWidth = std::nullopt);
base::Future<std::optional<ScreenImage>> captureVirtualScreen(std::optional<int> maxWidth = std::nullopt);

}  // namespace platform
