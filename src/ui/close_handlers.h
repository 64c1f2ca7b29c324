#pragma once

#include "base/future.h"
#include "core/app_state.h"

#include <QString>

#include <functional>

namespace ui {

// The close-handler slot: a screen that decides the window's close itself
// (the running session, a submission under way) installs its handler; it is
// removed only while the slot still holds that owner's handler.
void installCloseHandler(const void* owner, core::AsyncAction handler);
void removeCloseHandler(const void* owner);

// The notification-area mode of a running session: on sends "enable" with
// the tooltip (installing the host-call handler first), off sends "disable".
base::Future<void> enableNotificationArea(const QString& tooltip);
base::Future<void> disableNotificationArea();
bool isNotificationAreaModeOn();

// What the running-session close dialog needs of the session.
struct RunningSessionControls {
    // True once the session is being ended; a close request then does nothing.
    std::function<bool()> isEnding;
    // Ends the session and completes when it has ended.
    std::function<base::Future<void>()> endSession;
    // Moves the running-session screen on to the end screen.
    std::function<void()> moveOn;
};

// The handler that the running-session screen installs: "Keep running in
// the notification area" hides the window to the tray, "End and create
// package" ends the session and moves on, "Cancel" does nothing. While its
// dialog is open, further requests do nothing.
core::AsyncAction runningSessionCloseHandler(RunningSessionControls controls);

// The handler that the end screen installs while the package is submitted:
// "Minimize", "Quit anyway" or "Keep waiting".
core::AsyncAction submittingCloseHandler();

}  // namespace ui
