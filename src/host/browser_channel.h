#pragma once

#include "channel/method_channel.h"
#include "host/deferred_reply_worker.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class AccessibilityReader;
}

namespace host {

// "varnoquin/browser": the address a browser window shows, read from the accessibility
// tree on a worker thread and answered in the order of the calls.
class BrowserChannel {
public:
    static constexpr const char* kChannelName = "varnoquin/browser";

    using OpenReader = std::function<std::unique_ptr<platform::AccessibilityReader>()>;

    // `openReader` runs on the worker thread; tests pass their own.
    explicit BrowserChannel(channel::BinaryMessenger& messenger, OpenReader openReader = {});
    ~BrowserChannel();

private:
    base::Future<channel::MethodResult> handleCall(const channel::MethodCall& call);

    channel::MethodChannel m_channel;
    // Destroyed before the channel: the worker's deliveries answer through it.
    std::unique_ptr<DeferredReplyWorker<std::uint64_t, std::optional<QString>>> m_worker;
};

}  // namespace host
