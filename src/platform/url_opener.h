#pragma once

#include <QString>

namespace platform {

// Asks the desktop to open a web address in the user's browser. True when the
// opener program could be started; never throws. The address is handed over
// as one argument, never through a shell.
bool openUrlExternally(const QString& address);

}  // namespace platform
