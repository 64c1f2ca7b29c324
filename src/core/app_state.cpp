#include "core/app_state.h"

#include "channel/method_channel.h"
#include "core/guard_bridge.h"

namespace core {
namespace {

channel::BinaryMessenger* g_messenger = nullptr;

// Never destroyed: a channel removes its handler from the messenger when it
// goes, and at process exit the host's end of the messenger may be gone.
std::unique_ptr<channel::MethodChannel>& guardChannelHolder()
{
    static auto* holder = new std::unique_ptr<channel::MethodChannel>;
    return *holder;
}

}  // namespace

void NavigatorKey::detach(NavigatorState* state)
{
    if (m_state == state)
        m_state = nullptr;
}

base::Future<void> NavigatorKey::nextFrame() const
{
    if (m_frameWaiter)
        return m_frameWaiter();
    base::Completer<void> turn;
    base::currentLoop().post([turn] { turn.complete(); });
    return turn.future();
}

void AppState::setCloseHandler(const void* owner, AsyncAction handler)
{
    closeHandlerOwner = owner;
    closeHandler = std::move(handler);
}

void AppState::clearCloseHandler(const void* owner)
{
    if (closeHandlerOwner != owner)
        return;
    closeHandlerOwner = nullptr;
    closeHandler = {};
}

AppState& appState()
{
    static AppState state;
    return state;
}

void resetAppState()
{
    appState() = AppState{};
    setHostMessenger(nullptr);
}

void setHostMessenger(channel::BinaryMessenger* messenger)
{
    setGuardChannel(nullptr);
    guardChannelHolder().reset();
    g_messenger = messenger;
    if (messenger) {
        guardChannelHolder() =
            std::make_unique<channel::MethodChannel>(*messenger, QString::fromLatin1(kGuardChannelName));
        setGuardChannel(guardChannelHolder().get());
    }
}

channel::BinaryMessenger* hostMessenger()
{
    return g_messenger;
}

}  // namespace core
