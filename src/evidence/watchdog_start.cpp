#include "evidence/watchdog_start.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "platform/guard_calls.h"

namespace evidence {

base::Task<std::optional<std::int64_t>> startWatchdogForSession(platform::GuardCalls& guard, QString runFolder)
{
    QVariantMap arguments;
    arguments.insert(QString::fromLatin1("markerDir"), runFolder);
    platform::GuardReply reply;
    try {
        reply = co_await guard.call(QString::fromLatin1("startWatchdog"), arguments);
    } catch (const std::exception& e) {
        base::logDiagnostic(QString::fromLatin1("session guard startWatchdog: ") + base::errorMessage(e));
        co_return std::nullopt;
    }
    if (reply.outcome == platform::GuardReply::Outcome::Error) {
        base::logDiagnostic(QString::fromLatin1("session guard startWatchdog: ") + reply.code
                            + (reply.message.isEmpty() ? QString() : QString::fromLatin1(": ") + reply.message));
        co_return std::nullopt;
    }
    if (reply.outcome != platform::GuardReply::Outcome::Success)
        co_return std::nullopt;
    switch (reply.value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        co_return reply.value.toLongLong();
    default:
        co_return std::nullopt;
    }
}

}  // namespace evidence
