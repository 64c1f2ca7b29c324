#include "host/input_channel.h"

#include "base/diagnostics.h"
#include "platform/key_events.h"

namespace host {

void KeyboardTickStore::append(std::uint64_t tick)
{
    const std::lock_guard lock(m_mutex);
    m_ticks.push_back(tick);
    if (m_ticks.size() > kCapacity)
        m_ticks.erase(m_ticks.begin(), m_ticks.end() - static_cast<std::ptrdiff_t>(kCapacity));
}

std::vector<std::uint64_t> KeyboardTickStore::take()
{
    std::vector<std::uint64_t> ticks;
    const std::lock_guard lock(m_mutex);
    ticks.swap(m_ticks);
    return ticks;
}

InputChannel::InputChannel(channel::BinaryMessenger& messenger)
    : m_channel(messenger, QString::fromLatin1(kChannelName))
{
    m_watch = platform::watchKeyDowns([this] { m_store.append(platform::tickCount64()); });
    if (!m_watch)
        base::logDiagnostic(QStringLiteral("input: no key-down times: no X display with XInput 2"));
    m_channel.setMethodCallHandler([this](const channel::MethodCall& call) { return handleCall(call); });
}

base::Future<channel::MethodResult> InputChannel::handleCall(const channel::MethodCall& call)
{
    using channel::MethodResult;
    MethodResult result = MethodResult::notImplemented();
    if (call.method == QLatin1String("takeKeyboardTicks")) {
        channel::ValueList list;
        for (std::uint64_t tick : m_store.take())
            list.emplace_back(static_cast<std::int64_t>(tick));
        result = MethodResult::success(channel::Value(std::move(list)));
    } else if (call.method == QLatin1String("tickNow")) {
        result = MethodResult::success(channel::Value(static_cast<std::int64_t>(platform::tickCount64())));
    }
    return base::Future<MethodResult>::ready(std::move(result));
}

// The watch goes first: its thread may still be appending.
InputChannel::~InputChannel()
{
    m_watch.reset();
}

}  // namespace host
