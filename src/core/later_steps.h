#pragma once

// Stand-ins for start-up steps whose real implementations come later: each
// keeps the name and signature that start-up calls and does the least that
// keeps start-up sound. Replace a function here by its real one and drop it
// from this file.

#include "base/task.h"
#include "channel/value.h"

#include <QString>
#include <QStringList>

namespace core {

// Registers the exam-link scheme and the session-file type for the current
// user; true when anything changed. Never fails. FIXME: registers nothing yet.
bool registerUrlHandlers();

}  // namespace core
