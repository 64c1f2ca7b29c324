#include "channel/event_channel.h"

#include "base/diagnostics.h"
#include "channel/codec.h"

namespace channel {

namespace {

constexpr std::int64_t kEvent = 0;
constexpr std::int64_t kErrorEvent = 1;
constexpr std::int64_t kEndOfStream = 2;

}  // namespace

namespace detail {

struct SinkState {
    BinaryMessenger* messenger;
    QString channel;
    bool active = true;

    void send(const Value& envelope)
    {
        if (active)
            messenger->send(channel, encodeValue(envelope));
    }
};

struct SubscriptionState {
    BinaryMessenger* messenger;
    QString channel;
    EventChannel::EventHandler onEvent;
    EventChannel::ErrorHandler onError;
    EventChannel::DoneHandler onDone;
    bool active = true;

    // Ends the subscription without telling the other side.
    void finish()
    {
        if (!active)
            return;
        active = false;
        messenger->setHandler(channel, {});
    }

    void receive(const QByteArray& message)
    {
        if (!active)
            return;
        Value envelope;
        try {
            envelope = decodeValue(message);
        } catch (const base::FormatError& e) {
            base::logDiagnostic(QStringLiteral("channel %1: %2").arg(channel, e.message()));
            return;
        }
        const ValueList& parts = envelope.toList();
        const Value tag = parts.empty() ? Value() : parts[0];
        if (tag == Value(kEvent) && parts.size() == 2) {
            if (onEvent)
                onEvent(parts[1]);
        } else if (tag == Value(kErrorEvent) && parts.size() == 4) {
            if (onError)
                onError(PlatformCallError(parts[1].toString(), parts[2].toString(), parts[3]));
        } else if (tag == Value(kEndOfStream) && parts.size() == 1) {
            // Hold the handler: finish() drops the closure that owns this state.
            EventChannel::DoneHandler done = onDone;
            finish();
            if (done)
                done();
        } else {
            base::logDiagnostic(
                QStringLiteral("channel %1: not an event: %2").arg(channel, describeValue(envelope)));
        }
    }
};

}  // namespace detail

EventSink::EventSink(std::shared_ptr<detail::SinkState> state)
    : m_state(std::move(state))
{
}

void EventSink::success(Value event)
{
    m_state->send(Value(ValueList{Value(kEvent), std::move(event)}));
}

void EventSink::error(QString code, QString message, Value details)
{
    m_state->send(Value(ValueList{Value(kErrorEvent), Value(std::move(code)), Value(std::move(message)),
                                  std::move(details)}));
}

void EventSink::endOfStream()
{
    m_state->send(Value(ValueList{Value(kEndOfStream)}));
    m_state->active = false;
}

bool EventSink::isActive() const
{
    return m_state->active;
}

EventSubscription::EventSubscription(std::shared_ptr<detail::SubscriptionState> state)
    : m_state(std::move(state))
{
}

EventSubscription::~EventSubscription()
{
    cancel();
}

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : m_state(std::move(other.m_state))
{
}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void EventSubscription::cancel()
{
    if (!m_state || !m_state->active)
        return;
    m_state->finish();
    MethodChannel(*m_state->messenger, m_state->channel).invokeWithoutReply(QStringLiteral("cancel"));
}

bool EventSubscription::isActive() const
{
    return m_state && m_state->active;
}

EventChannel::EventChannel(BinaryMessenger& messenger, QString name)
    : m_messenger(messenger)
    , m_name(name)
    , m_methods(messenger, std::move(name))
{
}

EventChannel::~EventChannel() = default;

EventSubscription EventChannel::listen(Value arguments, EventHandler onEvent, ErrorHandler onError,
                                       DoneHandler onDone)
{
    auto state = std::make_shared<detail::SubscriptionState>(detail::SubscriptionState{
        &m_messenger, m_name, std::move(onEvent), std::move(onError), std::move(onDone)});
    m_messenger.setHandler(m_name, [state](const QByteArray& message, BinaryMessenger::ReplyCallback) {
        state->receive(message);
    });
    base::Future<Value> listening = m_methods.invoke(QStringLiteral("listen"), std::move(arguments));
    std::weak_ptr<detail::SubscriptionState> weak = state;
    listening.then([listening, weak] {
        const auto state = weak.lock();
        if (!state || !state->active || !listening.hasError())
            return;
        ErrorHandler onError = state->onError;
        state->finish();
        try {
            std::rethrow_exception(listening.error());
        } catch (const PlatformCallError& e) {
            if (onError)
                onError(e);
        } catch (const std::exception& e) {
            if (onError)
                onError(PlatformCallError(QStringLiteral("error"), base::errorMessage(e)));
        }
    });
    return EventSubscription(std::move(state));
}

void EventChannel::setStreamHandler(ListenHandler onListen, CancelHandler onCancel)
{
    if (!onListen) {
        m_methods.setMethodCallHandler({});
        return;
    }
    auto current = std::make_shared<std::shared_ptr<detail::SinkState>>();
    m_methods.setMethodCallHandler([messenger = &m_messenger, channel = m_name, current,
                                    onListen = std::move(onListen),
                                    onCancel = std::move(onCancel)](MethodCall call) {
        auto stopCurrent = [&] {
            if (*current && (*current)->active) {
                (*current)->active = false;
                if (onCancel)
                    onCancel(call.arguments);
            }
            current->reset();
        };
        if (call.method == QLatin1String("listen")) {
            stopCurrent();
            auto sink = std::make_shared<detail::SinkState>(detail::SinkState{messenger, channel});
            *current = sink;
            try {
                onListen(call.arguments, EventSink(sink));
            } catch (const PlatformCallError& e) {
                sink->active = false;
                current->reset();
                return base::Future<MethodResult>::ready(MethodResult::error(e.code(), e.message(), e.details()));
            }
            return base::Future<MethodResult>::ready(MethodResult::success());
        }
        if (call.method == QLatin1String("cancel")) {
            stopCurrent();
            return base::Future<MethodResult>::ready(MethodResult::success());
        }
        return base::Future<MethodResult>::ready(MethodResult::notImplemented());
    });
}

}  // namespace channel
