#pragma once

#include "channel/messenger.h"

namespace channel::detail {

// Wraps `deliver` so that it runs exactly once: at the first call of the returned callback,
// or with "no reply" when the last copy of the callback is dropped without being called.
BinaryMessenger::ReplyCallback replyOnce(BinaryMessenger::ReplyCallback deliver);

}  // namespace channel::detail
