#pragma once

#include "base/errors.h"
#include "base/loop.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base {

template <typename T>
class Future;

namespace detail {

template <typename T>
using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Shared by a future, its completer and every awaiter. Loop thread only.
template <typename T>
struct FutureState {
    std::optional<StoredValue<T>> value;
    std::exception_ptr error;
    std::vector<Work> continuations;

    bool isDone() const { return value.has_value() || error != nullptr; }

    // Continuations never run inside the completing step: each is posted, so they
    // run after it, in the order the futures completed.
    void settle()
    {
        std::vector<Work> waiting = std::move(continuations);
        continuations.clear();
        Loop& loop = currentLoop();
        for (Work& work : waiting)
            loop.post(std::move(work));
    }

    void setValue(StoredValue<T> result)
    {
        if (isDone())
            throw StateError(QStringLiteral("future already completed"));
        value.emplace(std::move(result));
        settle();
    }

    void setError(std::exception_ptr failure)
    {
        if (isDone())
            throw StateError(QStringLiteral("future already completed"));
        error = std::move(failure);
        settle();
    }

    void whenDone(Work work)
    {
        if (isDone())
            currentLoop().post(std::move(work));
        else
            continuations.push_back(std::move(work));
    }
};

}  // namespace detail

// The result of an asynchronous operation: a value or an exception, delivered to
// any number of awaiters, also to those that come after it completed.
template <typename T>
class Future {
public:
    using ValueType = T;

    bool isReady() const { return m_state->isDone(); }
    bool hasError() const { return m_state->error != nullptr; }
    std::exception_ptr error() const { return m_state->error; }

    // The value of a completed future; rethrows its exception. Not for pending futures.
    decltype(auto) result() const
    {
        if (!isReady())
            throw StateError(QStringLiteral("future is not complete"));
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (std::is_void_v<T>)
            return;
        else
            return static_cast<const T&>(*m_state->value);
    }

    // Runs `work` on the loop after this future completed (posted, never inline).
    void then(Work work) const { m_state->whenDone(std::move(work)); }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<detail::FutureState<T>> state;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) const
            {
                state->whenDone([handle] { handle.resume(); });
            }
            T await_resume() const
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return *state->value;
            }
        };
        return Awaiter{m_state};
    }

    // A future that has already completed.
    template <typename U = T>
        requires(!std::is_void_v<U>)
    static Future ready(U value)
    {
        Future future;
        future.m_state->value.emplace(std::move(value));
        return future;
    }
    template <typename U = T>
        requires std::is_void_v<U>
    static Future ready()
    {
        Future future;
        future.m_state->value.emplace();
        return future;
    }
    static Future failed(std::exception_ptr error)
    {
        Future future;
        future.m_state->error = std::move(error);
        return future;
    }

protected:
    Future()
        : m_state(std::make_shared<detail::FutureState<T>>())
    {
    }
    explicit Future(std::shared_ptr<detail::FutureState<T>> state)
        : m_state(std::move(state))
    {
    }

    template <typename>
    friend class Completer;
    template <typename>
    friend class Task;

    std::shared_ptr<detail::FutureState<T>> m_state;
};

// Completes a future from the outside: a callback, a worker's posted result, a timer.
template <typename T>
class Completer {
public:
    Completer()
        : m_state(std::make_shared<detail::FutureState<T>>())
    {
    }

    Future<T> future() const { return Future<T>(m_state); }
    bool isCompleted() const { return m_state->isDone(); }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    void complete(U value) const
    {
        m_state->setValue(std::move(value));
    }
    template <typename U = T>
        requires std::is_void_v<U>
    void complete() const
    {
        m_state->setValue(std::monostate{});
    }

    void fail(std::exception_ptr error) const { m_state->setError(std::move(error)); }
    template <typename E>
    void fail(E error) const
    {
        m_state->setError(std::make_exception_ptr(std::move(error)));
    }

private:
    std::shared_ptr<detail::FutureState<T>> m_state;
};

}  // namespace base
