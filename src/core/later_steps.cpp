#include "core/later_steps.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "channel/method_channel.h"
#include "core/app_state.h"

#include <cstdio>
#include <cstdlib>

namespace core {

bool registerUrlHandlers()
{
    return false;
}

}  // namespace core
