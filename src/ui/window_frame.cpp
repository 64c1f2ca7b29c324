#include "ui/window_frame.h"

#include "base/async.h"
#include "base/task.h"
#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "core/app_state.h"

#include <memory>

namespace ui {
namespace {

// The state, and the channel that feeds it, of one host messenger.
struct WindowFrame {
    WindowFrame() = default;
    WindowFrame(const WindowFrame&) = delete;
    WindowFrame& operator=(const WindowFrame&) = delete;
    // The channel is let go, not destroyed: destroying it removes its handler
    // from the messenger, which at process exit may be gone already. The
    // handler left behind is a plain function over the current state.
    ~WindowFrame() { (void)channel.release(); }

    WindowFrameState state;
    channel::BinaryMessenger* messenger = nullptr;
    std::unique_ptr<channel::MethodChannel> channel;
    bool listening = false;
};

std::shared_ptr<WindowFrame> sharedWindowFrame()
{
    std::shared_ptr<void>& slot = core::appState().windowFrame;
    if (!slot)
        slot = std::make_shared<WindowFrame>();
    return std::static_pointer_cast<WindowFrame>(slot);
}

WindowFrame& windowFrame()
{
    return *sharedWindowFrame();
}

// The channel on the current host messenger, or nullptr without a host.
channel::MethodChannel* frameChannel()
{
    WindowFrame& frame = windowFrame();
    channel::BinaryMessenger* messenger = core::hostMessenger();
    if (frame.messenger != messenger) {
        (void)frame.channel.release();
        frame.listening = false;
        frame.messenger = messenger;
        if (messenger)
            frame.channel = std::make_unique<channel::MethodChannel>(
                *messenger, QString::fromLatin1(kWindowFrameChannelName));
    }
    return frame.channel.get();
}

base::Future<channel::MethodResult> onFrameCall(channel::MethodCall call)
{
    WindowFrameState& state = windowFrameState();
    if (call.arguments.isBool()) {
        if (call.method == QLatin1String("maximizedChanged"))
            state.maximized.setValue(call.arguments.toBool());
        else if (call.method == QLatin1String("activeChanged"))
            state.active.setValue(call.arguments.toBool());
    }
    return base::Future<channel::MethodResult>::ready(channel::MethodResult::success());
}

base::Task<channel::Value> callFrame(QString method)
{
    channel::MethodChannel* channel = frameChannel();
    if (!channel)
        co_return channel::Value();
    try {
        base::Future<channel::Value> reply = channel->invoke(method);
        co_return co_await reply;
    } catch (const std::exception&) {
        // The frame is cosmetic: a host without it leaves the window as it is.
        co_return channel::Value();
    }
}

base::Task<void> queryState()
{
    base::Future<channel::Value> reply = invokeWindowFrame(QStringLiteral("state"));
    const channel::Value state = co_await reply;
    if (!state.isMap())
        co_return;
    const channel::ValueMap& map = state.toMap();
    WindowFrameState& frame = windowFrameState();
    if (const channel::Value* maximized = map.find(QStringLiteral("maximized"));
        maximized && maximized->isBool() && maximized->toBool())
        frame.maximized.setValue(true);
    if (const channel::Value* active = map.find(QStringLiteral("active"));
        active && active->isBool() && !active->toBool())
        frame.active.setValue(false);
}

}  // namespace

WindowFrameState& windowFrameState()
{
    return windowFrame().state;
}

std::shared_ptr<WindowFrameState> sharedWindowFrameState()
{
    std::shared_ptr<WindowFrame> frame = sharedWindowFrame();
    return std::shared_ptr<WindowFrameState>(frame, &frame->state);
}

base::Future<channel::Value> invokeWindowFrame(QString method)
{
    return callFrame(std::move(method));
}

void ensureWindowFrameListener()
{
    channel::MethodChannel* channel = frameChannel();
    WindowFrame& frame = windowFrame();
    if (!channel || frame.listening)
        return;
    frame.listening = true;
    channel->setMethodCallHandler(&onFrameCall);
    base::unawaited(queryState(), QStringLiteral("window state"));
}

}  // namespace ui
