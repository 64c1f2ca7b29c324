#pragma once

#include "base/future.h"

class QWidget;

namespace ui {

// The default close handler: asks whether to quit while no session runs.
// Without a root screen it sends "quit" at once; while its dialog is open a
// second request does nothing. Quit sends "quit", Minimize sends "minimize",
// Cancel keeps the window. Completes when that is done.
base::Future<void> confirmQuit();

// Whether the quit dialog is open now.
bool isQuitDialogOpen();

}  // namespace ui
