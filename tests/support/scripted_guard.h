#pragma once

#include "base/errors.h"
#include "base/future.h"
#include "core/guard_calls.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <utility>
#include <vector>

namespace testsupport {

// A host's guard channel played from a script: each method answers a value,
// an error reply, a failed call, or, when nothing is scripted for it, "not
// implemented". Records every call.
class ScriptedGuard final : public core::GuardCalls {
public:
    struct Call {
        QString method;
        QVariantMap arguments;
    };

    void answer(const QString& method, QVariant value)
    {
        core::GuardReply reply;
        reply.value = std::move(value);
        m_script[method] = Step{reply, {}};
    }
    void answerError(const QString& method, QString code, QString message = {})
    {
        core::GuardReply reply;
        reply.outcome = core::GuardReply::Outcome::Error;
        reply.code = std::move(code);
        reply.message = std::move(message);
        m_script[method] = Step{reply, {}};
    }
    // The call itself fails, as when the host is gone.
    void failCall(const QString& method, QString message) { m_script[method] = Step{{}, std::move(message)}; }

    base::Future<core::GuardReply> call(const QString& method, const QVariantMap& arguments) override
    {
        m_calls.push_back({method, arguments});
        const auto it = m_script.find(method);
        if (it == m_script.end()) {
            core::GuardReply reply;
            reply.outcome = core::GuardReply::Outcome::NotImplemented;
            return base::Future<core::GuardReply>::ready(reply);
        }
        if (!it->second.failure.isEmpty())
            return base::Future<core::GuardReply>::failed(
                std::make_exception_ptr(base::Error(it->second.failure)));
        return base::Future<core::GuardReply>::ready(it->second.reply);
    }

    const std::vector<Call>& calls() const { return m_calls; }

private:
    struct Step {
        core::GuardReply reply;
        QString failure;
    };
    std::map<QString, Step> m_script;
    std::vector<Call> m_calls;
};

}  // namespace testsupport
