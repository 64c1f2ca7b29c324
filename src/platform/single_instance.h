#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// The running instance's hold on a per-user name. While it lives, tryLockInstance() of the
// same name fails in every other process of the user, and what later starts send with
// sendHandOver() arrives here. Messages from another user's processes are refused.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;

    // Starts accepting hand-overs; `onMessage` runs on the thread that created the lock
    // (its Qt event loop), once per message, with the bytes the sender wrote.
    virtual void acceptHandOvers(std::function<void(const QByteArray& message)> onMessage) = 0;
};

// Takes the lock `name` (letters, digits, dots) for this process. Returns nullptr when another
// process holds it; throws base::FileSystemError when the lock cannot be made at all.
std::unique_ptr<InstanceLock> tryLockInstance(const QString& name);

enum class HandOverResult {
    Delivered,
    NoInstance,  // nobody accepts hand-overs for the name (yet)
    Failed,      // connected, but the message could not be written within the time-out
};

// Delivers `message` to the process holding `name` in one attempt.
HandOverResult sendHandOver(const QString& name, const QByteArray& message, std::chrono::milliseconds timeout);

// The largest message a hand-over carries; a longer one is dropped by the receiver.
inline constexpr qsizetype kMaxHandOverBytes = 256 * 1024;

}  // namespace platform
