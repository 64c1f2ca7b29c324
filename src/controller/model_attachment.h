#pragma once

#include "base/task.h"
#include "monitor/model_service.h"

namespace controller {

class SessionController;

// Takes the session's model service from its pending start (the one the join
// screen prepared, or a start of the session's own): records "ai_status",
// keeps the client for the screen questions, and watches the server, whose end
// while the session runs clears the AI mark and writes "monitor_limited"
// {part: "local_model", state: "lost", detail: "exit <code>"}. An ended server
// is not started again. A start that failed counts as {enabled: false,
// reason: "start_failed", error}. Never fails.
base::Task<void> attachModelService(SessionController& controller, base::Future<monitor::ModelServiceStart> start);

// Stops the session's model service, aborting the questions still open; a
// failure to stop is only written as a diagnostic, so the end goes on.
base::Task<void> stopModelService(SessionController& controller);

}  // namespace controller
