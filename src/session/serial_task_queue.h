#pragma once

#include "base/future.h"

#include <QString>

#include <functional>
#include <memory>

namespace session {

// Runs a session's asynchronous steps strictly one after another, in the order
// they were submitted: the next starts only once the previous has completed.
// A failing step is handed to the failure handler, whose operation is awaited
// before the next step starts; it never reaches the submitter. Loop thread only.
//
// Finished steps are not kept, so a queue of a session many hours long stays
// small. When the queue is destroyed, steps not yet started are dropped.
class SerialTaskQueue {
public:
    // Makes the step's operation. The queue keeps the factory alive until that
    // operation has completed, so a coroutine lambda may use its captures.
    using TaskFactory = std::function<base::Future<void>()>;
    // Records a failure, given as its text (base::errorMessage: the message of the
    // application's errors, what() of others, else "unknown error"). The queue
    // awaits the operation and ignores its failure.
    using FailureHandler = std::function<base::Future<void>(const QString& failure)>;

    explicit SerialTaskQueue(FailureHandler onFailure);
    ~SerialTaskQueue();
    SerialTaskQueue(const SerialTaskQueue&) = delete;
    SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

    // Queues a step. It never starts inside this call, only on a later turn of the loop.
    void runSerially(TaskFactory task);

    // Completes once every step submitted before this call has finished
    // (including the handling of its failure).
    base::Future<void> tail() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace session
