#pragma once

#include <QString>
#include <functional>

namespace base {

// Writes one line to the diagnostic output (standard error). Safe from any thread.
void logDiagnostic(const QString& line);

// Replaces where diagnostic lines go; an empty function restores standard error.
// Tests use it to read what was written.
using DiagnosticSink = std::function<void(const QString& line)>;
void setDiagnosticSink(DiagnosticSink sink);

}  // namespace base
