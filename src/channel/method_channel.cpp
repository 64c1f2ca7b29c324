#include "channel/method_channel.h"

#include "base/diagnostics.h"
#include "channel/codec.h"

namespace channel {

namespace {

constexpr std::int64_t kSuccessReply = 0;
constexpr std::int64_t kErrorReply = 1;

// Turns an encoded reply into the call's outcome; throws what the caller should see.
Value decodeReply(const QString& channel, const QString& method, const std::optional<QByteArray>& reply)
{
    if (!reply || reply->isEmpty())
        throw NotImplementedError(channel, method);
    const Value envelope = decodeValue(*reply);
    const ValueList& parts = envelope.toList();
    if (envelope.isList() && parts.size() == 2 && parts[0] == Value(kSuccessReply))
        return parts[1];
    if (envelope.isList() && parts.size() == 4 && parts[0] == Value(kErrorReply) && parts[1].isString()
        && (parts[2].isString() || parts[2].isNull()))
        throw PlatformCallError(parts[1].toString(), parts[2].toString(), parts[3]);
    throw base::FormatError(QStringLiteral("channel %1: reply to %2 has an unknown form: %3")
                                .arg(channel, method, describeValue(envelope)));
}

MethodResult resultOfFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PlatformCallError& e) {
        return MethodResult::error(e.code(), e.message(), e.details());
    } catch (const NotImplementedError&) {
        return MethodResult::notImplemented();
    } catch (const std::exception& e) {
        return MethodResult::error(QStringLiteral("error"), base::errorMessage(e));
    } catch (...) {
        return MethodResult::error(QStringLiteral("error"), QStringLiteral("unknown error"));
    }
}

}  // namespace

MethodResult::MethodResult(Kind kind, Value value, QString code, QString message)
    : m_kind(kind)
    , m_value(std::move(value))
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

MethodResult MethodResult::success(Value value)
{
    return MethodResult(Kind::Success, std::move(value), {}, {});
}

MethodResult MethodResult::error(QString code, QString message, Value details)
{
    return MethodResult(Kind::Error, std::move(details), std::move(code), std::move(message));
}

MethodResult MethodResult::notImplemented()
{
    return MethodResult(Kind::NotImplemented, {}, {}, {});
}

PlatformCallError::PlatformCallError(QString code, QString message, Value details)
    : base::Error(message)
    , m_code(std::move(code))
    , m_details(std::move(details))
{
}

NotImplementedError::NotImplementedError(QString channel, QString method)
    : base::Error(QStringLiteral("channel %1: method %2 is not implemented").arg(channel, method))
    , m_channel(std::move(channel))
    , m_method(std::move(method))
{
}

QByteArray encodeMethodCall(const MethodCall& call)
{
    return encodeValue(Value(ValueList{Value(call.method), call.arguments}));
}

MethodCall decodeMethodCall(const QByteArray& message)
{
    const Value envelope = decodeValue(message);
    const ValueList& parts = envelope.toList();
    if (!envelope.isList() || parts.size() != 2 || !parts[0].isString())
        throw base::FormatError(
            QStringLiteral("channel message: not a method call: %1").arg(describeValue(envelope)));
    return MethodCall{parts[0].toString(), parts[1]};
}

std::optional<QByteArray> encodeMethodResult(const MethodResult& result)
{
    switch (result.kind()) {
    case MethodResult::Kind::Success:
        return encodeValue(Value(ValueList{Value(kSuccessReply), result.value()}));
    case MethodResult::Kind::Error:
        return encodeValue(Value(ValueList{Value(kErrorReply), Value(result.errorCode()),
                                           Value(result.errorMessage()), result.errorDetails()}));
    case MethodResult::Kind::NotImplemented:
        break;
    }
    return std::nullopt;
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, QString name)
    : m_messenger(messenger)
    , m_name(std::move(name))
{
}

MethodChannel::~MethodChannel()
{
    if (m_hasHandler)
        m_messenger.setHandler(m_name, {});
}

base::Future<Value> MethodChannel::invoke(const QString& method, Value arguments)
{
    base::Completer<Value> completer;
    m_messenger.send(m_name, encodeMethodCall(MethodCall{method, std::move(arguments)}),
                     [completer, channel = m_name, method](std::optional<QByteArray> reply) {
                         try {
                             completer.complete(decodeReply(channel, method, reply));
                         } catch (...) {
                             completer.fail(std::current_exception());
                         }
                     });
    return completer.future();
}

void MethodChannel::invokeWithoutReply(const QString& method, Value arguments)
{
    m_messenger.send(m_name, encodeMethodCall(MethodCall{method, std::move(arguments)}));
}

void MethodChannel::setMethodCallHandler(CallHandler handler)
{
    if (!handler) {
        m_messenger.setHandler(m_name, {});
        m_hasHandler = false;
        return;
    }
    m_hasHandler = true;
    m_messenger.setHandler(m_name, [handler = std::move(handler), channel = m_name](
                                       const QByteArray& message, BinaryMessenger::ReplyCallback reply) {
        MethodCall call;
        try {
            call = decodeMethodCall(message);
        } catch (const base::FormatError& e) {
            base::logDiagnostic(QStringLiteral("channel %1: %2").arg(channel, e.message()));
            reply(encodeMethodResult(MethodResult::error(QStringLiteral("bad_message"), e.message())));
            return;
        }
        base::Future<MethodResult> result = [&] {
            try {
                return handler(call);
            } catch (...) {
                return base::Future<MethodResult>::failed(std::current_exception());
            }
        }();
        auto answer = [result, reply] {
            reply(encodeMethodResult(result.hasError() ? resultOfFailure(result.error()) : result.result()));
        };
        // An answer that is ready goes out at once, as the other side may be waiting inside its
        // own step; a pending one goes out when it completes.
        if (result.isReady())
            answer();
        else
            result.then(answer);
    });
}

}  // namespace channel
