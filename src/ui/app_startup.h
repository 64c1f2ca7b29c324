#pragma once

#include "core/app_main.h"

class QWidget;

namespace ui {

// What start-up needs of the screens, mounting the root screen as a child
// that fills `parent` (the host's content area), or as a window of its own
// when there is no parent.
core::AppUi makeAppUi(QWidget* parent);

}  // namespace ui
