#include "host/signature_channel.h"

namespace host {

QString signatureStatusText(platform::CodeSignature::Status status)
{
    switch (status) {
    case platform::CodeSignature::Status::Valid:
        return QStringLiteral("valid");
    case platform::CodeSignature::Status::Unsigned:
        return QStringLiteral("unsigned");
    case platform::CodeSignature::Status::Invalid:
        break;
    }
    return QStringLiteral("invalid");
}

SignatureChannel::SignatureChannel(channel::BinaryMessenger& messenger, platform::TrustAnchors anchors)
    : m_channel(messenger, QString::fromLatin1(kChannelName))
{
    using Worker = DeferredReplyWorker<QString, platform::CodeSignature>;
    m_worker = std::make_unique<Worker>(
        [anchors]() -> Worker::Compute {
            return [anchors](const QString& path) { return platform::verifyFileSignature(path, anchors); };
        },
        [](platform::CodeSignature signature) {
            return channel::MethodResult::success(channel::ValueMap{
                {"status", channel::Value(signatureStatusText(signature.status))},
                {"publisher", channel::Value(signature.publisher)},
            });
        });
    m_channel.setMethodCallHandler([this](const channel::MethodCall& call) { return handleCall(call); });
}

SignatureChannel::~SignatureChannel()
{
    m_channel.setMethodCallHandler({});
    m_worker.reset();
}

base::Future<channel::MethodResult> SignatureChannel::handleCall(const channel::MethodCall& call)
{
    using channel::MethodResult;
    if (call.method != QLatin1String("getSignature") || !call.arguments.isString())
        return base::Future<MethodResult>::ready(MethodResult::notImplemented());
    return m_worker->submit(call.arguments.toString());
}

}  // namespace host
