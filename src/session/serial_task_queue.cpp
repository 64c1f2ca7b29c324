#include "session/serial_task_queue.h"

#include "base/errors.h"
#include "base/loop.h"

#include <cstdint>
#include <deque>
#include <utility>

namespace session {

struct SerialTaskQueue::State {
    FailureHandler onFailure;
    std::deque<TaskFactory> waiting;
    bool running = false;
    std::uint64_t submitted = 0;
    std::uint64_t finished = 0;
    // Callers of tail(), each with the count of steps it waits for; in rising order.
    std::deque<std::pair<std::uint64_t, base::Completer<void>>> tailWaiters;

    static void startNext(const std::shared_ptr<State>& state);
    static void finish(const std::shared_ptr<State>& state);
};

namespace {

// Calls a factory; a factory that throws, or a step that throws before its first
// suspension, fails like any other step.
base::Future<void> started(const std::function<base::Future<void>()>& factory)
{
    try {
        return factory();
    } catch (...) {
        return base::Future<void>::failed(std::current_exception());
    }
}

base::Future<void> handled(const SerialTaskQueue::FailureHandler& onFailure, const QString& text)
{
    if (!onFailure)
        return base::Future<void>::ready();
    try {
        return onFailure(text);
    } catch (...) {
        return base::Future<void>::failed(std::current_exception());
    }
}

}  // namespace

void SerialTaskQueue::State::startNext(const std::shared_ptr<State>& state)
{
    if (state->waiting.empty()) {
        state->running = false;
        return;
    }
    auto factory = std::make_shared<TaskFactory>(std::move(state->waiting.front()));
    state->waiting.pop_front();
    const base::Future<void> step = started(*factory);
    const std::weak_ptr<State> weak = state;
    // `factory` rides along in the continuations until the step is done with it.
    step.then([weak, factory, step] {
        const std::shared_ptr<State> alive = weak.lock();
        if (!alive)
            return;
        if (!step.hasError()) {
            finish(alive);
            return;
        }
        const base::Future<void> recorded = handled(alive->onFailure, base::errorMessage(step.error()));
        recorded.then([weak, factory] {
            // The handler's own failure is dropped: recording a failure must not fail the queue.
            if (const std::shared_ptr<State> stillAlive = weak.lock())
                finish(stillAlive);
        });
    });
}

void SerialTaskQueue::State::finish(const std::shared_ptr<State>& state)
{
    ++state->finished;
    while (!state->tailWaiters.empty() && state->tailWaiters.front().first <= state->finished) {
        const base::Completer<void> completer = state->tailWaiters.front().second;
        state->tailWaiters.pop_front();
        completer.complete();
    }
    startNext(state);
}

SerialTaskQueue::SerialTaskQueue(FailureHandler onFailure)
    : m_state(std::make_shared<State>())
{
    m_state->onFailure = std::move(onFailure);
}

SerialTaskQueue::~SerialTaskQueue() = default;

void SerialTaskQueue::runSerially(TaskFactory task)
{
    m_state->waiting.push_back(std::move(task));
    ++m_state->submitted;
    if (m_state->running)
        return;
    m_state->running = true;
    base::currentLoop().post([weak = std::weak_ptr<State>(m_state)] {
        if (const std::shared_ptr<State> state = weak.lock())
            State::startNext(state);
    });
}

base::Future<void> SerialTaskQueue::tail() const
{
    if (m_state->finished == m_state->submitted)
        return base::Future<void>::ready();
    base::Completer<void> completer;
    m_state->tailWaiters.emplace_back(m_state->submitted, completer);
    return completer.future();
}

}  // namespace session
