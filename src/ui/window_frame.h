#pragma once

#include "base/future.h"
#include "channel/value.h"
#include "core/value_notifier.h"

#include <QString>

#include <memory>

namespace ui {

// The window's state as the host last reported it. The caption bar follows
// both values.
struct WindowFrameState {
    core::ValueNotifier<bool> maximized{false};
    core::ValueNotifier<bool> active{true};
};

// The process's window state; created on first use and dropped with the
// application state (core::resetAppState).
WindowFrameState& windowFrameState();
// The same, for holders that must notice when it was dropped.
std::shared_ptr<WindowFrameState> sharedWindowFrameState();

inline constexpr char kWindowFrameChannelName[] = "pelmarovin/window_frame";

// Calls `method` without arguments on the host's window-frame channel. Never
// fails: an error, a method the host lacks, or no host at all gives a null value.
base::Future<channel::Value> invokeWindowFrame(QString method);

// The first call installs the handler of the host's state reports
// ("maximizedChanged", "activeChanged") and asks the host for the state;
// later calls do nothing.
void ensureWindowFrameListener();

}  // namespace ui
