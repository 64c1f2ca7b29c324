#pragma once

#include "base/future.h"
#include "base/task.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace controller {

class SessionController;

// The flag event of the process self-check, and the codes it writes.
inline constexpr char kProcessCheckKind[] = "process_check";
inline constexpr char kDebuggerAttached[] = "debugger_attached";
inline constexpr char kCodeModified[] = "code_modified";

// What interferes with the application's own process right now.
struct ProcessInterference {
    std::optional<std::int64_t> tracerPid;  // a debugger or tracer is attached
    QString tracerProgram;                  // its executable, when known
    QStringList modifiedFiles;              // program files whose running code differs from the file;
                                            // written as `modules` (a record's `files` are its evidence)
};

// Looks at this process from a background worker.
using InspectOwnProcess = std::function<base::Future<ProcessInterference>()>;
InspectOwnProcess ownProcessInspection();

// One self-check: writes a `flag` event "process_check" with `code` for every
// kind of interference that was not already being reported; a kind that
// went away is reported again when it comes back. Never fails.
base::Task<void> runProcessSelfCheck(SessionController& controller, InspectOwnProcess inspect);

}  // namespace controller
