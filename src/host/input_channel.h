#pragma once

#include "channel/method_channel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class KeyDownWatch;
}

namespace host {

// Key-down times, oldest first, bounded: the oldest go when it overflows. Any thread.
class KeyboardTickStore {
public:
    static constexpr std::size_t kCapacity = 4096;

    void append(std::uint64_t tick);
    // All stored times, oldest first; the store is empty afterwards.
    std::vector<std::uint64_t> take();

private:
    std::mutex m_mutex;
    std::vector<std::uint64_t> m_ticks;
};

// "varnoquin/input": when keys went down anywhere on the desktop (never which keys), for the
// application to collect. The times are milliseconds of platform::tickCount64().
class InputChannel {
public:
    static constexpr const char* kChannelName = "varnoquin/input";

    explicit InputChannel(channel::BinaryMessenger& messenger);
    ~InputChannel();

    // Where the key-downs land; the display's watch fills it, tests may too.
    KeyboardTickStore& store() { return m_store; }
    bool isWatching() const { return m_watch != nullptr; }

private:
    base::Future<channel::MethodResult> handleCall(const channel::MethodCall& call);

    KeyboardTickStore m_store;
    channel::MethodChannel m_channel;
    std::unique_ptr<platform::KeyDownWatch> m_watch;
};

}  // namespace host
