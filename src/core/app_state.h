#pragma once

#include "base/future.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace channel {
class BinaryMessenger;
class MethodChannel;
}  // namespace channel

namespace core {

// What an open argument names: an exam link or a session file.
struct JoinTarget {
    enum class Kind { ExamLink, SessionFile };
    Kind kind;
    QString argument;  // as given, not trimmed
    bool operator==(const JoinTarget&) const = default;
};

// The root page stack, as code outside the screens reaches it to push screens
// and show dialogs. The root screen implements it.
class NavigatorState {
public:
    virtual ~NavigatorState() = default;
    // False while there is no page to host a dialog or a push.
    virtual bool hasContext() const = 0;
    // The modal "session in progress" dialog; completes when it is closed.
    virtual base::Future<void> showSessionInProgressDialog() = 0;
    virtual void pushJoinScreen(const JoinTarget& target) = 0;
};

// Finds the current root page stack from anywhere on the UI thread.
class NavigatorKey {
public:
    NavigatorState* currentState() const { return m_state; }
    void attach(NavigatorState* state) { m_state = state; }
    // Forgets `state` only while it is still the current one.
    void detach(NavigatorState* state);

    // Completes once the user interface has finished its next frame. Until a
    // frame waiter is installed, after the loop's next turn.
    base::Future<void> nextFrame() const;
    void setFrameWaiter(std::function<base::Future<void>()> waiter) { m_frameWaiter = std::move(waiter); }

private:
    NavigatorState* m_state = nullptr;
    std::function<base::Future<void>()> m_frameWaiter;
};

using AsyncAction = std::function<base::Future<void>()>;

// The process-wide state that start-up, the screens and the session code
// share. UI thread only; lives until the process ends.
struct AppState {
    NavigatorKey navigatorKey;
    // Set by start-up; advance preparation of session services waits for it.
    bool appStarted = false;
    bool hostCallHandlerInstalled = false;
    // From a running session's `enable` until its `disable`.
    bool sessionGuardActive = false;
    // State of the screens' library that lives as long as this state, such as
    // its channels to the host (dropped before the host messenger goes).
    std::shared_ptr<void> windowFrame;

    // A screen that handles the window's close itself installs closeHandler
    // with itself as owner and clears it only while it is still the owner.
    AsyncAction closeHandler;
    const void* closeHandlerOwner = nullptr;
    AsyncAction defaultCloseHandler;
    std::function<base::Future<void>(QString)> openArgumentHandler;
    AsyncAction endSessionHandler;

    void setCloseHandler(const void* owner, AsyncAction handler);
    void clearCloseHandler(const void* owner);
};

AppState& appState();

// Starts afresh with empty state and no host (tests).
void resetAppState();

// The messenger to the host; none until the application's entry sets it.
// Setting it also opens the guard channel on it (core/guard_bridge.h).
void setHostMessenger(channel::BinaryMessenger* messenger);
channel::BinaryMessenger* hostMessenger();

}  // namespace core
