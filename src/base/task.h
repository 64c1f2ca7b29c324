#pragma once

#include "base/future.h"

namespace base {

// The return type of the application's coroutines. A task runs at once, up to its
// first suspension, as an asynchronous function does; its result or exception is
// a Future that any number of callers may await. Coroutines take their
// parameters by value: a reference would dangle across a suspension.
template <typename T = void>
class Task : public Future<T> {
public:
    struct PromiseBase {
        std::shared_ptr<detail::FutureState<T>> state = std::make_shared<detail::FutureState<T>>();

        Task get_return_object() { return Task(state); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void unhandled_exception() { state->setError(std::current_exception()); }
    };

    struct ValuePromise : PromiseBase {
        template <typename U>
        void return_value(U&& value)
        {
            this->state->setValue(T(std::forward<U>(value)));
        }
    };
    struct VoidPromise : PromiseBase {
        void return_void() { this->state->setValue(std::monostate{}); }
    };
    using promise_type = std::conditional_t<std::is_void_v<T>, VoidPromise, ValuePromise>;

    // Adopts a future, so that a plain Future can be returned where a Task is expected.
    Task(Future<T> future)  // NOLINT(google-explicit-constructor)
        : Future<T>(std::move(future))
    {
    }

private:
    explicit Task(std::shared_ptr<detail::FutureState<T>> state)
        : Future<T>(std::move(state))
    {
    }
};

}  // namespace base
