#pragma once

#include "base/future.h"

namespace base {

// The return type of the application's coroutines. A task runs at once, up to its
// first suspension, as an asynchronous function does; its result or exception is
// a Future that any number of callers may await. Coroutines take their
// parameters by value: a reference would dangle across a suspension.
//
// How every coroutine of the project awaits: the awaited future is first held in
// a named local, and only that local is awaited.
//
//     base::Future<QString> reading = readName(path);
//     const QString name = co_await reading;
//
// never `co_await readName(path)`, `co_await (ready ? a() : b())` or an await on
// any other temporary. g++ 12, the compiler this project builds with, mishandles
// the temporaries of a co_await expression: it can destroy one twice, or destroy
// the temporary of a conditional before the suspension ends, which shows as a
// crash or a corrupted future far from the await. A named local lives in the
// coroutine frame, where its lifetime is plain. Neither may a handler await:
// the language forbids co_await in a catch block, so a step that must wait
// after a failure keeps the std::exception_ptr and acts on it after the try.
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
