#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Milliseconds on the monotonic clock since start-up, the clock of key-down times.
std::uint64_t tickCount64();

// Sees every key-down on the display, whichever window has the focus, without learning
// which key it was. Stops when destroyed.
class KeyDownWatch {
public:
    virtual ~KeyDownWatch() = default;
};

// Starts watching the X display named by DISPLAY. `onKeyDown` runs on the watch's own
// thread, once per key-down (repeats included), never after the watch is destroyed.
// nullptr when there is no display or it lacks XInput 2.
std::unique_ptr<KeyDownWatch> watchKeyDowns(std::function<void()> onKeyDown);

}  // namespace platform
