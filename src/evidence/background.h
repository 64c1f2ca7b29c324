#pragma once

#include "base/future.h"
#include "base/loop.h"

#include <QThreadPool>

#include <exception>
#include <type_traits>
#include <utility>

namespace evidence {

// Runs `work` on a worker thread of the shared pool and completes the answer on
// the loop of the calling thread. `work` owns what it uses: it must share
// nothing mutable with the loop thread while it runs.
template <typename Work>
auto runInBackground(Work work) -> base::Future<std::invoke_result_t<Work&>>
{
    using Result = std::invoke_result_t<Work&>;
    base::Completer<Result> completer;
    base::Loop& loop = base::currentLoop();
    QThreadPool::globalInstance()->start([completer, &loop, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                loop.post([completer] { completer.complete(); });
            } else {
                Result result = work();
                loop.post([completer, result = std::move(result)]() mutable { completer.complete(std::move(result)); });
            }
        } catch (...) {
            loop.post([completer, error = std::current_exception()] { completer.fail(error); });
        }
    });
    return completer.future();
}

}  // namespace evidence
