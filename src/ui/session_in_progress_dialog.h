#pragma once

#include "base/future.h"

class QWidget;

namespace ui {

// Tells the candidate to finish the running session before opening another;
// modal, one button. Completes when it is closed.
base::Future<void> showSessionInProgressDialog(QWidget* parent);

}  // namespace ui
