#pragma once

#include "base/diagnostics.h"
#include "base/task.h"

#include <QString>

#include <chrono>
#include <memory>

namespace base {

// Completes after `duration` on the loop's monotonic clock.
Future<void> delay(std::chrono::milliseconds duration);

// Waits for `future` at most `limit`; then fails with TimeoutError carrying `what`.
// The operation itself is left running: only the waiting stops.
template <typename T>
Future<T> withTimeout(Future<T> future, std::chrono::milliseconds limit,
                      QString what = QStringLiteral("operation timed out"))
{
    Completer<T> completer;
    Loop& loop = currentLoop();
    const TimerId timer = loop.startTimer(limit, [completer, what] {
        if (!completer.isCompleted())
            completer.fail(TimeoutError(what));
    });
    future.then([completer, future, timer, &loop] {
        if (completer.isCompleted())
            return;
        loop.cancelTimer(timer);
        if (future.hasError()) {
            completer.fail(future.error());
        } else if constexpr (std::is_void_v<T>) {
            completer.complete();
        } else {
            completer.complete(future.result());
        }
    });
    return completer.future();
}

// Starts nothing and waits for nothing: lets an operation run on without an
// awaiter, but still writes its failure to the diagnostic output as
// `label` + ": " + the error's text.
template <typename T>
void unawaited(Future<T> future, QString label)
{
    future.then([future, label] {
        if (future.hasError())
            logDiagnostic(label + QStringLiteral(": ") + errorMessage(future.error()));
    });
}

// Completes when every future has completed; fails with the first failure in list
// order once all are done.
Future<void> whenAll(std::vector<Future<void>> futures);

}  // namespace base
