#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// Reads what the first edit field of a top-level window shows, through the desktop's
// accessibility tree (an address bar, for a browser). Slow: each step is a call to another
// process. Use it on the thread that opened it only.
class AccessibilityReader {
public:
    virtual ~AccessibilityReader() = default;

    // The text of the first editable field, depth first, in the accessible frame of `window`
    // (an X window id). None when the window does not exist, has no accessible frame or no
    // such field, or the field is empty.
    virtual std::optional<QString> firstEditText(std::uint64_t window) = 0;
};

// nullptr when the accessibility bus cannot be reached.
std::unique_ptr<AccessibilityReader> openAccessibilityReader();

}  // namespace platform
