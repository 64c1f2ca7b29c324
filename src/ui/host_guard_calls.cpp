#include "ui/host_guard_calls.h"

#include "base/errors.h"
#include "base/task.h"
#include "channel/method_channel.h"
#include "core/guard_bridge.h"

#include <QVariantList>

namespace ui {
namespace {

QVariant variantOf(const channel::Value& value)
{
    switch (value.type()) {
    case channel::Value::Type::Null:
        return {};
    case channel::Value::Type::Bool:
        return value.toBool();
    case channel::Value::Type::Int:
        return static_cast<qint64>(value.toInt());
    case channel::Value::Type::Double:
        return value.toDouble();
    case channel::Value::Type::String:
        return value.toString();
    case channel::Value::Type::Bytes:
        return value.toBytes();
    case channel::Value::Type::List: {
        QVariantList list;
        for (const channel::Value& item : value.toList())
            list.append(variantOf(item));
        return list;
    }
    case channel::Value::Type::Map: {
        QVariantMap map;
        for (const auto& [key, item] : value.toMap())
            map.insert(key, variantOf(item));
        return map;
    }
    }
    return {};
}

channel::Value valueOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return channel::Value(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return channel::Value(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::Double:
        return channel::Value(value.toDouble());
    case QMetaType::QByteArray:
        return channel::Value(value.toByteArray());
    case QMetaType::QString:
        return channel::Value(value.toString());
    default:
        return channel::Value();
    }
}

base::Task<core::GuardReply> ask(QString method, QVariantMap arguments)
{
    channel::MethodChannel* guard = core::guardChannel();
    if (!guard)
        throw base::StateError(QStringLiteral("there is no host"));
    channel::ValueMap map;
    for (auto entry = arguments.constBegin(); entry != arguments.constEnd(); ++entry)
        map.insert(entry.key(), valueOf(entry.value()));
    core::GuardReply reply;
    try {
        const base::Future<channel::Value> answered = guard->invoke(method, channel::Value(std::move(map)));
        const channel::Value value = co_await answered;
        reply.value = variantOf(value);
    } catch (const channel::PlatformCallError& error) {
        reply.outcome = core::GuardReply::Outcome::Error;
        reply.code = error.code();
        reply.message = error.message();
    } catch (const channel::NotImplementedError&) {
        reply.outcome = core::GuardReply::Outcome::NotImplemented;
    }
    co_return reply;
}

}  // namespace

base::Future<core::GuardReply> HostGuardCalls::call(const QString& method, const QVariantMap& arguments)
{
    return ask(method, arguments);
}

}  // namespace ui
