#pragma once

#include "base/loop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace monitor {

// A stream of values with any number of listeners. Each value reaches the listeners
// present when it was published, later on the loop and in publishing order, never
// inside publish(). UI thread only.
template <typename T>
class Broadcast {
public:
    using Listener = std::function<void(const T&)>;
    using ListenerId = std::uint64_t;

    Broadcast()
        : m_state(std::make_shared<State>())
    {
    }
    ~Broadcast() { close(); }
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    ListenerId listen(Listener listener)
    {
        if (m_state->closed)
            return 0;
        const ListenerId id = m_state->nextId++;
        m_state->listeners.emplace(id, std::move(listener));
        return id;
    }

    // A cancelled listener gets nothing more, not even values already on their way.
    void cancel(ListenerId id) { m_state->listeners.erase(id); }

    void publish(T value)
    {
        if (m_state->closed || m_state->listeners.empty())
            return;
        std::vector<ListenerId> ids;
        for (const auto& entry : m_state->listeners)
            ids.push_back(entry.first);
        base::currentLoop().post([state = m_state, ids = std::move(ids), value = std::move(value)] {
            for (const ListenerId id : ids) {
                auto found = state->listeners.find(id);
                if (found != state->listeners.end()) {
                    const Listener listener = found->second;
                    listener(value);
                }
            }
        });
    }

    // Ends the stream: later values go nowhere. Values published before still reach
    // their listeners, which are dropped after them.
    void close()
    {
        if (m_state->closed)
            return;
        m_state->closed = true;
        if (base::hasCurrentLoop())
            base::currentLoop().post([state = m_state] { state->listeners.clear(); });
        else
            m_state->listeners.clear();
    }
    bool isClosed() const { return m_state->closed; }

private:
    struct State {
        std::map<ListenerId, Listener> listeners;
        ListenerId nextId = 1;
        bool closed = false;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace monitor
