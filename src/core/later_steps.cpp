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

bool registerUrlHandlers()
{
    return false;
}

}  // namespace core
