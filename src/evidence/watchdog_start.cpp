#include "evidence/watchdog_start.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "core/guard_calls.h"

namespace evidence {

base::Task<std::optional<std::int64_t>> startWatchdogForSession(core::GuardCalls& guard, QString runFolder)
{
    QVariantMap arguments;
    arguments.insert(QString::fromLatin1("markerDir"), runFolder);
    core::GuardReply reply;
    try {
        base::Future<core::GuardReply> answer = guard.call(QString::fromLatin1("startWatchdog"), arguments);
        reply = co_await answer;
    } catch (const std::exception& e) {
        base::logDiagnostic(QString::fromLatin1("session guard startWatchdog: ") + base::errorMessage(e));
        co_return std::nullopt;
    }
    if (reply.outcome == core::GuardReply::Outcome::Error) {
        base::logDiagnostic(QString::fromLatin1("session guard startWatchdog: ") + reply.code
                            + (reply.message.isEmpty() ? QString() : QString::fromLatin1(": ") + reply.message));
        co_return std::nullopt;
    }
    if (reply.outcome != core::GuardReply::Outcome::Success)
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
