#pragma once

#include "base/future.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace core {

// One answer of the host's guard channel. Channel values map onto QVariant:
// null is an invalid QVariant, bytes a QByteArray, integers qint64, maps a
// QVariantMap.
struct GuardReply {
    enum class Outcome { Success, Error, NotImplemented };

    Outcome outcome = Outcome::Success;
    QVariant value;    // Success
    QString code;      // Error
    QString message;   // Error
};

// Calls with replies to the host over its guard channel `varnoquin/guard`.
class GuardCalls {
public:
    virtual ~GuardCalls() = default;

    // Sends `method` with `arguments` and completes with the host's answer. Fails
    // when the call cannot be made or its reply cannot be read (no host, host gone).
    virtual base::Future<GuardReply> call(const QString& method, const QVariantMap& arguments) = 0;
};

}  // namespace core
