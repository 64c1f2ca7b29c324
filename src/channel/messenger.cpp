#include "channel/messenger.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/loop.h"
#include "channel/detail/reply_once.h"

#include <map>

namespace channel {

namespace detail {

namespace {

class ReplyState {
public:
    explicit ReplyState(BinaryMessenger::ReplyCallback deliver)
        : m_deliver(std::move(deliver))
    {
    }
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;

    ~ReplyState()
    {
        if (m_done)
            return;
        try {
            deliverOnce(std::nullopt);
        } catch (const std::exception& e) {
            base::logDiagnostic(QStringLiteral("channel: a dropped reply failed: %1").arg(base::errorMessage(e)));
        }
    }

    void deliverOnce(std::optional<QByteArray> reply)
    {
        if (m_done)
            return;
        m_done = true;
        BinaryMessenger::ReplyCallback deliver = std::move(m_deliver);
        if (deliver)
            deliver(std::move(reply));
    }

private:
    BinaryMessenger::ReplyCallback m_deliver;
    bool m_done = false;
};

}  // namespace

BinaryMessenger::ReplyCallback replyOnce(BinaryMessenger::ReplyCallback deliver)
{
    auto state = std::make_shared<ReplyState>(std::move(deliver));
    return [state](std::optional<QByteArray> reply) { state->deliverOnce(std::move(reply)); };
}

}  // namespace detail

namespace {

const std::uint8_t* bytesOf(const QByteArray& bytes)
{
    // constData() of an empty array is a valid "" pointer: an empty reply is not "no reply".
    return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}

QByteArray copyBytes(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return QByteArray("");
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Carries a C++ reply callback through the C interface; the trampoline frees it.
void deliverReplyToCallback(void* replyContext, const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<BinaryMessenger::ReplyCallback> callback(
        static_cast<BinaryMessenger::ReplyCallback*>(replyContext));
    try {
        if (data)
            (*callback)(copyBytes(data, size));
        else
            (*callback)(std::nullopt);
    } catch (const std::exception& e) {
        base::logDiagnostic(QStringLiteral("channel: reply handler failed: %1").arg(base::errorMessage(e)));
    }
}

// A C reply function and its context, as the C++ callback a handler answers through.
BinaryMessenger::ReplyCallback replyToC(VqReplyFn reply, void* replyContext)
{
    if (!reply)
        return [](std::optional<QByteArray>) {};
    return detail::replyOnce([reply, replyContext](std::optional<QByteArray> answer) {
        if (answer)
            reply(replyContext, bytesOf(*answer), static_cast<std::size_t>(answer->size()));
        else
            reply(replyContext, nullptr, 0);
    });
}

void runHandler(const BinaryMessenger::Handler& handler, const QString& channel, QByteArray message,
                BinaryMessenger::ReplyCallback reply)
{
    try {
        handler(message, std::move(reply));
    } catch (const std::exception& e) {
        base::logDiagnostic(QStringLiteral("channel %1: handler failed: %2").arg(channel, base::errorMessage(e)));
    }
}

// The application's view of the host's C interface.
class ApiMessenger final : public BinaryMessenger {
public:
    explicit ApiMessenger(const VqHostApi* host)
        : m_host(host)
    {
        if (!host || host->version < 1 || !host->send || !host->setHandler)
            throw base::StateError(QStringLiteral("channel: the host interface is missing or incomplete"));
    }

    ~ApiMessenger() override
    {
        for (const auto& [name, handler] : m_handlers)
            m_host->setHandler(m_host->context, name.constData(), nullptr, nullptr);
    }

    void send(const QString& channel, const QByteArray& message, ReplyCallback onReply) override
    {
        const QByteArray name = channel.toUtf8();
        if (!onReply) {
            m_host->send(m_host->context, name.constData(), bytesOf(message),
                         static_cast<std::size_t>(message.size()), nullptr, nullptr);
            return;
        }
        auto* callback = new ReplyCallback(std::move(onReply));
        m_host->send(m_host->context, name.constData(), bytesOf(message),
                     static_cast<std::size_t>(message.size()), &deliverReplyToCallback, callback);
    }

    void setHandler(const QString& channel, Handler handler) override
    {
        const QByteArray name = channel.toUtf8();
        if (!handler) {
            m_host->setHandler(m_host->context, name.constData(), nullptr, nullptr);
            m_handlers.erase(name);
            return;
        }
        auto entry = std::make_unique<Entry>(Entry{channel, std::move(handler)});
        m_host->setHandler(m_host->context, name.constData(), &handleMessage, entry.get());
        m_handlers[name] = std::move(entry);
    }

private:
    struct Entry {
        QString channel;
        Handler handler;
    };

    static void handleMessage(void* handlerContext, const std::uint8_t* message, std::size_t size,
                              VqReplyFn reply, void* replyContext)
    {
        const auto* entry = static_cast<const Entry*>(handlerContext);
        // Copies: the handler may replace or remove itself while it runs.
        const QString channel = entry->channel;
        const Handler handler = entry->handler;
        runHandler(handler, channel, copyBytes(message, size), replyToC(reply, replyContext));
    }

    const VqHostApi* m_host;
    std::map<QByteArray, std::unique_ptr<Entry>> m_handlers;
};

// Two ends sharing one table of handlers per side.
struct LocalLink {
    std::map<QString, BinaryMessenger::Handler> handlers[2];
};

class LocalMessenger final : public BinaryMessenger {
public:
    LocalMessenger(std::shared_ptr<LocalLink> link, int side)
        : m_link(std::move(link))
        , m_side(side)
    {
    }

    ~LocalMessenger() override { m_link->handlers[m_side].clear(); }

    void send(const QString& channel, const QByteArray& message, ReplyCallback onReply) override
    {
        auto deliver = [onReply = std::move(onReply)](std::optional<QByteArray> reply) {
            if (onReply)
                base::currentLoop().post([onReply, reply] { onReply(reply); });
        };
        base::currentLoop().post([link = m_link, target = 1 - m_side, channel, message,
                                  deliver = std::move(deliver)] {
            const auto it = link->handlers[target].find(channel);
            if (it == link->handlers[target].end()) {
                deliver(std::nullopt);
                return;
            }
            const Handler handler = it->second;
            runHandler(handler, channel, message, detail::replyOnce(deliver));
        });
    }

    void setHandler(const QString& channel, Handler handler) override
    {
        if (handler)
            m_link->handlers[m_side][channel] = std::move(handler);
        else
            m_link->handlers[m_side].erase(channel);
    }

private:
    std::shared_ptr<LocalLink> m_link;
    int m_side;
};

}  // namespace

std::unique_ptr<BinaryMessenger> messengerFromHostApi(const VqHostApi* host)
{
    return std::make_unique<ApiMessenger>(host);
}

std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> makeConnectedMessengers()
{
    auto link = std::make_shared<LocalLink>();
    return {std::make_unique<LocalMessenger>(link, 0), std::make_unique<LocalMessenger>(link, 1)};
}

struct HostMessenger::Impl {
    struct AppHandler {
        VqMessageHandlerFn function;
        void* context;
    };

    VqHostApi api{};
    std::map<QString, Handler> hostHandlers;
    std::map<QString, AppHandler> appHandlers;

    static void sendFromApp(void* context, const char* channel, const std::uint8_t* message, std::size_t size,
                            VqReplyFn reply, void* replyContext)
    {
        auto* impl = static_cast<Impl*>(context);
        const QString name = QString::fromUtf8(channel ? channel : "");
        ReplyCallback answer = replyToC(reply, replyContext);
        const auto it = impl->hostHandlers.find(name);
        if (it == impl->hostHandlers.end()) {
            answer(std::nullopt);
            return;
        }
        const Handler handler = it->second;
        runHandler(handler, name, copyBytes(message, size), std::move(answer));
    }

    static void setAppHandler(void* context, const char* channel, VqMessageHandlerFn handler,
                              void* handlerContext)
    {
        auto* impl = static_cast<Impl*>(context);
        const QString name = QString::fromUtf8(channel ? channel : "");
        if (handler)
            impl->appHandlers[name] = AppHandler{handler, handlerContext};
        else
            impl->appHandlers.erase(name);
    }
};

HostMessenger::HostMessenger(void* parentWidget)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->api.version = 1;
    m_impl->api.context = m_impl.get();
    m_impl->api.send = &Impl::sendFromApp;
    m_impl->api.setHandler = &Impl::setAppHandler;
    m_impl->api.parentWidget = parentWidget;
}

HostMessenger::~HostMessenger() = default;

void HostMessenger::send(const QString& channel, const QByteArray& message, ReplyCallback onReply)
{
    const auto it = m_impl->appHandlers.find(channel);
    if (it == m_impl->appHandlers.end()) {
        if (onReply)
            onReply(std::nullopt);
        return;
    }
    const Impl::AppHandler handler = it->second;
    if (!onReply) {
        handler.function(handler.context, bytesOf(message), static_cast<std::size_t>(message.size()), nullptr,
                         nullptr);
        return;
    }
    auto* callback = new ReplyCallback(std::move(onReply));
    handler.function(handler.context, bytesOf(message), static_cast<std::size_t>(message.size()),
                     &deliverReplyToCallback, callback);
}

void HostMessenger::setHandler(const QString& channel, Handler handler)
{
    if (handler)
        m_impl->hostHandlers[channel] = std::move(handler);
    else
        m_impl->hostHandlers.erase(channel);
}

const VqHostApi* HostMessenger::api() const
{
    return &m_impl->api;
}

void HostMessenger::setParentWidget(void* parentWidget)
{
    m_impl->api.parentWidget = parentWidget;
}

}  // namespace channel
