#pragma once

#include "channel/method_channel.h"
#include "host/deferred_reply_worker.h"
#include "platform/code_signature.h"

#include <QString>

#include <memory>

namespace host {

// "varnoquin/signature": whether a program file is signed and by whom, checked on a worker
// thread and answered in the order of the calls with {"status", "publisher"}.
class SignatureChannel {
public:
    static constexpr const char* kChannelName = "varnoquin/signature";

    // `anchors`: the trusted roots; the system's by default.
    explicit SignatureChannel(channel::BinaryMessenger& messenger, platform::TrustAnchors anchors = {});
    ~SignatureChannel();

private:
    base::Future<channel::MethodResult> handleCall(const channel::MethodCall& call);

    channel::MethodChannel m_channel;
    std::unique_ptr<DeferredReplyWorker<QString, platform::CodeSignature>> m_worker;
};

// The reply's status text: "valid", "unsigned" or "invalid".
QString signatureStatusText(platform::CodeSignature::Status status);

}  // namespace host
