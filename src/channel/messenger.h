#pragma once

#include "channel/app_abi.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace channel {

// Sends byte messages to named channels on the other side and routes the messages that
// arrive to one handler per channel. UI thread only.
class BinaryMessenger {
public:
    // Called exactly once per message; std::nullopt means no reply (no handler on the
    // other side, or the handler gave none).
    using ReplyCallback = std::function<void(std::optional<QByteArray>)>;
    using Handler = std::function<void(const QByteArray& message, ReplyCallback reply)>;

    virtual ~BinaryMessenger() = default;

    // An empty onReply means the sender wants no reply.
    virtual void send(const QString& channel, const QByteArray& message, ReplyCallback onReply = {}) = 0;

    // An empty handler removes the channel's handler. A handler that drops `reply` without
    // calling it answers "no reply".
    virtual void setHandler(const QString& channel, Handler handler) = 0;
};

// The application's end of the host's C interface. `host` must outlive the messenger.
std::unique_ptr<BinaryMessenger> messengerFromHostApi(const VqHostApi* host);

// The host's end: handlers set here receive what the application sends through api(),
// and send() reaches the handlers the application registered through api().
class HostMessenger final : public BinaryMessenger {
public:
    // `parentWidget` is handed to the application as VqHostApi::parentWidget.
    explicit HostMessenger(void* parentWidget = nullptr);
    ~HostMessenger() override;
    HostMessenger(const HostMessenger&) = delete;
    HostMessenger& operator=(const HostMessenger&) = delete;

    void send(const QString& channel, const QByteArray& message, ReplyCallback onReply = {}) override;
    void setHandler(const QString& channel, Handler handler) override;

    // Valid as long as this messenger lives.
    const VqHostApi* api() const;

    // Sets VqHostApi::parentWidget, before the application is started.
    void setParentWidget(void* parentWidget);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Two messengers wired to each other in process, for tests: what one sends reaches the
// other's handler. Messages and replies are delivered through the current loop, never
// inside the call that sends them.
std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> makeConnectedMessengers();

}  // namespace channel
