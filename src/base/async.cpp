#include "base/async.h"

namespace base {

Future<void> delay(std::chrono::milliseconds duration)
{
    Completer<void> completer;
    currentLoop().startTimer(duration, [completer] { completer.complete(); });
    return completer.future();
}

Future<void> whenAll(std::vector<Future<void>> futures)
{
    Completer<void> completer;
    if (futures.empty()) {
        completer.complete();
        return completer.future();
    }
    auto remaining = std::make_shared<std::size_t>(futures.size());
    auto all = std::make_shared<std::vector<Future<void>>>(futures);
    for (const Future<void>& future : futures) {
        future.then([completer, remaining, all] {
            if (--*remaining != 0)
                return;
            for (const Future<void>& each : *all) {
                if (each.hasError()) {
                    completer.fail(each.error());
                    return;
                }
            }
            completer.complete();
        });
    }
    return completer.future();
}

}  // namespace base
