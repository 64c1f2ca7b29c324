#pragma once

namespace ui {

// Makes the join screen's Begin start real sessions: a session controller
// over this desktop and the host's guard calls.
void installSessionStart();

}  // namespace ui
