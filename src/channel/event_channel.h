#pragma once

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/value.h"

#include <QString>

#include <functional>
#include <memory>

namespace channel {

namespace detail {
struct SinkState;
struct SubscriptionState;
}  // namespace detail

// The host's handle for sending a stream's events. Copies share one stream; after the
// listener cancelled, or after endOfStream(), everything sent is dropped.
class EventSink {
public:
    void success(Value event);
    void error(QString code, QString message = {}, Value details = {});
    void endOfStream();
    bool isActive() const;

private:
    friend class EventChannel;
    explicit EventSink(std::shared_ptr<detail::SinkState> state);
    std::shared_ptr<detail::SinkState> m_state;
};

// A listener's hold on a stream. Cancelling (or destroying) it stops the events and tells
// the other side; after the stream ended it does nothing.
class [[nodiscard]] EventSubscription {
public:
    EventSubscription() = default;
    ~EventSubscription();
    EventSubscription(EventSubscription&& other) noexcept;
    EventSubscription& operator=(EventSubscription&& other) noexcept;
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    void cancel();
    bool isActive() const;

private:
    friend class EventChannel;
    explicit EventSubscription(std::shared_ptr<detail::SubscriptionState> state);
    std::shared_ptr<detail::SubscriptionState> m_state;
};

// A stream of events over one channel. The listener calls "listen" (and later "cancel")
// as method calls on the channel; the stream's owner sends each event as the encoded
// list [0, value], an error as [1, code, message, details], and the end as [2].
// One listener per channel at a time. The messenger must outlive the channel and its
// subscriptions.
class EventChannel {
public:
    using EventHandler = std::function<void(const Value& event)>;
    using ErrorHandler = std::function<void(const PlatformCallError& error)>;
    using DoneHandler = std::function<void()>;
    using ListenHandler = std::function<void(const Value& arguments, EventSink sink)>;
    using CancelHandler = std::function<void(const Value& arguments)>;

    EventChannel(BinaryMessenger& messenger, QString name);
    ~EventChannel();
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    const QString& name() const { return m_name; }

    // Listener side. A failed "listen" call is reported through onError and ends the
    // subscription. Any handler may be empty.
    EventSubscription listen(Value arguments, EventHandler onEvent, ErrorHandler onError = {},
                             DoneHandler onDone = {});

    // Owner side. onListen may throw PlatformCallError to refuse the listener. A second
    // "listen" while a stream runs cancels the running stream first. An empty onListen
    // removes the handler.
    void setStreamHandler(ListenHandler onListen, CancelHandler onCancel = {});

private:
    BinaryMessenger& m_messenger;
    QString m_name;
    MethodChannel m_methods;
};

}  // namespace channel
