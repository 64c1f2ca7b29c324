#include "host/browser_channel.h"

#include "platform/accessibility_address.h"

namespace host {

BrowserChannel::BrowserChannel(channel::BinaryMessenger& messenger, OpenReader openReader)
    : m_channel(messenger, QString::fromLatin1(kChannelName))
{
    if (!openReader)
        openReader = platform::openAccessibilityReader;
    using Worker = DeferredReplyWorker<std::uint64_t, std::optional<QString>>;
    m_worker = std::make_unique<Worker>(
        [openReader]() -> Worker::Compute {
            // Opened at the first request: a program that never asks never talks to the bus.
            struct Reader {
                bool opened = false;
                std::unique_ptr<platform::AccessibilityReader> reader;
            };
            auto state = std::make_shared<Reader>();
            return [state, openReader](const std::uint64_t& window) -> std::optional<QString> {
                if (!state->opened) {
                    state->opened = true;
                    state->reader = openReader();
                }
                if (!state->reader)
                    return std::nullopt;
                return state->reader->firstEditText(window);
            };
        },
        [](std::optional<QString> address) {
            return channel::MethodResult::success(address ? channel::Value(*address) : channel::Value());
        });
    m_channel.setMethodCallHandler([this](const channel::MethodCall& call) { return handleCall(call); });
}

BrowserChannel::~BrowserChannel()
{
    m_channel.setMethodCallHandler({});
    m_worker.reset();
}

base::Future<channel::MethodResult> BrowserChannel::handleCall(const channel::MethodCall& call)
{
    using channel::MethodResult;
    if (call.method != QLatin1String("getUrl"))
        return base::Future<MethodResult>::ready(MethodResult::notImplemented());
    if (!call.arguments.isInt())
        return base::Future<MethodResult>::ready(
            MethodResult::error(QStringLiteral("bad_args"), QString::fromUtf8("需要窗口句柄")));
    // A handle that came as a 32-bit integer has been widened with its sign already.
    return m_worker->submit(static_cast<std::uint64_t>(call.arguments.toInt()));
}

}  // namespace host
