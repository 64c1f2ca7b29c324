#pragma once

#include "channel/messenger.h"

#include <memory>
#include <string>

// The two ways messengers are wired: in process for tests, and through the host's C
// interface as the host program and the application library are. Channel tests run over
// each, in both directions for the C interface.
struct Transport {
    std::string name;
    std::unique_ptr<channel::BinaryMessenger> first;
    std::unique_ptr<channel::BinaryMessenger> second;
    channel::BinaryMessenger* caller = nullptr;    // invokes methods, listens to streams
    channel::BinaryMessenger* answerer = nullptr;  // handles methods, owns streams
};

enum class TransportKind { Connected, AppCallsHost, HostCallsApp };

inline Transport makeTransport(TransportKind kind)
{
    Transport transport;
    if (kind == TransportKind::Connected) {
        auto [a, b] = channel::makeConnectedMessengers();
        transport.first = std::move(a);
        transport.second = std::move(b);
        transport.caller = transport.first.get();
        transport.answerer = transport.second.get();
        return transport;
    }
    auto host = std::make_unique<channel::HostMessenger>();
    auto app = channel::messengerFromHostApi(host->api());
    const bool appCalls = kind == TransportKind::AppCallsHost;
    transport.caller = appCalls ? app.get() : static_cast<channel::BinaryMessenger*>(host.get());
    transport.answerer = appCalls ? static_cast<channel::BinaryMessenger*>(host.get()) : app.get();
    // Members go in reverse order: the application's end first, as the host outlives the library.
    transport.first = std::move(host);
    transport.second = std::move(app);
    return transport;
}

inline std::string transportName(TransportKind kind)
{
    switch (kind) {
    case TransportKind::Connected:
        return "Connected";
    case TransportKind::AppCallsHost:
        return "AppCallsHost";
    case TransportKind::HostCallsApp:
        return "HostCallsApp";
    }
    return {};
}
