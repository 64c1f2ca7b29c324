#include "core/later_steps.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "channel/method_channel.h"
#include "core/app_state.h"

#include <cstdio>
#include <cstdlib>

namespace core {

base::Task<void> runSelfCheckMode(QStringList arguments)
{
    Q_UNUSED(arguments);
    base::logDiagnostic(QStringLiteral("self-check: this build cannot check its installation yet"));
    std::fflush(nullptr);
    // The process ends here: nothing of the normal start may run after it.
    std::_Exit(1);
    co_return;
}

void registerLegalNotices() {}

bool registerUrlHandlers()
{
    return false;
}

base::Task<void> invokeGuard(QString method, channel::Value arguments)
{
    channel::MethodChannel* guard = guardChannel();
    if (!guard)
        co_return;
    try {
        co_await guard->invoke(method, std::move(arguments));
    } catch (const channel::NotImplementedError&) {
        // A host without this method: nothing to do.
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("session guard ") + method + QStringLiteral(": ")
                            + base::errorMessage(error));
    }
}

}  // namespace core
