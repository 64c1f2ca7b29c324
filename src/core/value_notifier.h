#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace core {

// A value that tells its listeners when it changes. UI thread only.
template <typename T>
class ValueNotifier {
public:
    using ListenerId = std::uint64_t;

    explicit ValueNotifier(T initial = T())
        : m_value(std::move(initial))
    {
    }

    const T& value() const { return m_value; }

    // Listeners run at once, before setValue returns, and only when the value
    // really changed.
    void setValue(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        // A listener may add or remove listeners; run the ones present now.
        const auto listeners = m_listeners;
        for (const auto& [id, listener] : listeners) {
            if (m_listeners.count(id))
                listener();
        }
    }

    ListenerId addListener(std::function<void()> listener)
    {
        const ListenerId id = m_nextId++;
        m_listeners.emplace(id, std::move(listener));
        return id;
    }

    void removeListener(ListenerId id) { m_listeners.erase(id); }

private:
    T m_value;
    std::map<ListenerId, std::function<void()>> m_listeners;
    ListenerId m_nextId = 1;
};

}  // namespace core
