#pragma once

#include "platform/guard_calls.h"

namespace ui {

// Guard calls over the host's guard channel as start-up set it; fails with a
// state error while there is no host.
class HostGuardCalls final : public platform::GuardCalls {
public:
    base::Future<platform::GuardReply> call(const QString& method, const QVariantMap& arguments) override;
};

}  // namespace ui
