#pragma once

#include "base/errors.h"
#include "base/future.h"
#include "channel/messenger.h"
#include "channel/value.h"

#include <QString>

#include <functional>

namespace channel {

struct MethodCall {
    QString method;
    Value arguments;
};

// The answer to a method call: a value, an error with code, message and details, or
// "not implemented", which callers tell apart from an error.
class MethodResult {
public:
    enum class Kind { Success, Error, NotImplemented };

    static MethodResult success(Value value = {});
    static MethodResult error(QString code, QString message = {}, Value details = {});
    static MethodResult notImplemented();

    Kind kind() const { return m_kind; }
    bool isSuccess() const { return m_kind == Kind::Success; }
    const Value& value() const { return m_value; }
    const QString& errorCode() const { return m_code; }
    const QString& errorMessage() const { return m_message; }
    const Value& errorDetails() const { return m_value; }

private:
    MethodResult(Kind kind, Value value, QString code, QString message);

    Kind m_kind;
    Value m_value;  // the success value or the error details
    QString m_code;
    QString m_message;
};

// The other side answered a call with an error.
class PlatformCallError : public base::Error {
public:
    PlatformCallError(QString code, QString message, Value details = {});

    // message() is the other side's message as it sent it.
    const QString& code() const { return m_code; }
    const Value& details() const { return m_details; }

private:
    QString m_code;
    Value m_details;
};

// The other side has no handler for the channel, or its handler does not know the method.
class NotImplementedError : public base::Error {
public:
    NotImplementedError(QString channel, QString method);

    const QString& channelName() const { return m_channel; }
    const QString& method() const { return m_method; }

private:
    QString m_channel;
    QString m_method;
};

// Calls and answers named methods over one channel of a messenger. Calls are the encoded
// list [method, arguments]; replies are [0, value], [1, code, message, details], or no
// reply at all for "not implemented". The messenger must outlive the channel.
class MethodChannel {
public:
    using CallHandler = std::function<base::Future<MethodResult>(MethodCall)>;

    MethodChannel(BinaryMessenger& messenger, QString name);
    // Removes the handler this object installed, so that it cannot outlive what it captured.
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const QString& name() const { return m_name; }

    // Completes with the other side's value; fails with PlatformCallError for an error
    // reply, NotImplementedError when nobody answers the method, and base::FormatError for
    // a reply that cannot be decoded.
    base::Future<Value> invoke(const QString& method, Value arguments = {});

    // Sends a call and asks for no reply.
    void invokeWithoutReply(const QString& method, Value arguments = {});

    // An empty handler removes it. A handler's failure is answered as an error: a
    // PlatformCallError keeps its code, message and details, another exception becomes
    // code "error" with its text.
    void setMethodCallHandler(CallHandler handler);

private:
    BinaryMessenger& m_messenger;
    QString m_name;
    bool m_hasHandler = false;
};

// Encodings shared with the event channels.
QByteArray encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(const QByteArray& message);  // throws base::FormatError
// std::nullopt for "not implemented".
std::optional<QByteArray> encodeMethodResult(const MethodResult& result);

}  // namespace channel
