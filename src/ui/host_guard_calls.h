#pragma once

#include "core/guard_calls.h"

namespace ui {

// Guard calls over the host's guard channel as start-up set it; fails with a
// state error while there is no host.
class HostGuardCalls final : public core::GuardCalls {
public:
    base::Future<core::GuardReply> call(const QString& method, const QVariantMap& arguments) override;
};

}  // namespace ui
