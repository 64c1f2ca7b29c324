#include "controller/process_self_check.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/json.h"
#include "controller/session_controller.h"
#include "evidence/background.h"
#include "platform/process_integrity.h"

#include <QFileInfo>

namespace controller {

InspectOwnProcess ownProcessInspection()
{
    // The files are found once: the program and this library do not move.
    const QStringList files = platform::ownCodeFiles();
    return [files] {
        return evidence::runInBackground([files] {
            ProcessInterference found;
            if (const std::optional<platform::Tracer> tracer = platform::attachedTracer()) {
                found.tracerPid = tracer->pid;
                found.tracerProgram = tracer->program;
            }
            found.modifiedFiles = platform::modifiedCodeFiles(files);
            return found;
        });
    };
}

base::Task<void> runProcessSelfCheck(SessionController& controller, InspectOwnProcess inspect)
{
    if (!inspect)
        co_return;
    try {
        base::Future<ProcessInterference> inspecting = inspect();
        const ProcessInterference found = co_await inspecting;
        if (!controller.isRunning())
            co_return;
        const auto report = [&](const QString& code, bool present, base::Json data) -> std::optional<base::Json> {
            if (!controller.noteSelfCheckFinding(code, present))
                return std::nullopt;
            data["code"] = base::toJson(code);
            return data;
        };
        std::vector<base::Json> events;
        base::Json tracer = base::Json::object();
        if (found.tracerPid) {
            tracer["pid"] = *found.tracerPid;
            if (!found.tracerProgram.isEmpty())
                tracer["program"] = base::toJson(QFileInfo(found.tracerProgram).fileName());
        }
        if (auto data = report(QString::fromLatin1(kDebuggerAttached), found.tracerPid.has_value(), tracer))
            events.push_back(std::move(*data));
        QStringList names;
        for (const QString& file : found.modifiedFiles)
            names.append(QFileInfo(file).fileName());
        if (auto data = report(QString::fromLatin1(kCodeModified), !names.isEmpty(),
                               base::Json{{"modules", base::toJson(names)}}))
            events.push_back(std::move(*data));
        for (base::Json& data : events) {
            base::Future<std::int64_t> writing = controller.appendSessionLogRecord(session::newMonitorEvent(
                QString::fromLatin1(kProcessCheckKind), session::Severity::Flag, std::move(data)));
            co_await writing;
        }
    } catch (const std::exception& failure) {
        base::logDiagnostic(QStringLiteral("process self-check: %1").arg(base::errorMessage(failure)));
    }
}

}  // namespace controller
