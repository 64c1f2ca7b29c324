#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platform {

// Tells when the desktop session or the computer is about to end: log-off
// (the session sends this process SIGTERM) or a shut-down that the login
// manager announces. While a hold is taken, the login manager delays a
// shut-down, for at most its own limit, naming the reason.
class SessionEndWatch {
public:
    virtual ~SessionEndWatch() = default;
    virtual void holdShutdown(const QString& why) = 0;
    virtual void releaseShutdown() = 0;
    virtual bool isHoldingShutdown() const = 0;
};

// Starts watching. `onEnding` runs on the thread's Qt event loop, for every
// notice. SIGTERM no longer ends the process while the watch lives. One watch
// per process.
std::unique_ptr<SessionEndWatch> watchSessionEnd(std::function<void()> onEnding);

}  // namespace platform
