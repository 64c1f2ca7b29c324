#pragma once

#include "base/task.h"
#include "core/app_state.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace channel {
struct MethodCall;
class MethodResult;
}  // namespace channel

namespace core {

// What start-up needs of the user interface; the screens' library provides it.
struct AppUi {
    // Makes the toolkit ready for widgets (first step of start-up).
    std::function<void()> ensureReady;
    // Mounts the root screen, which routes a given open argument itself.
    std::function<void(std::optional<QString> openArgument)> mountRoot;
    // The quit confirmation: the close handler used when no screen has its own.
    AsyncAction confirmQuit;
};

// The application's start: self-check mode when the first argument is exactly
// "--self-check" (the process ends inside), else settings, language, licence
// notices, URL handlers, the root screen with the open argument (the first
// argument), the model clean-up and close confirmation. Completes once the
// root screen is mounted. `arguments` excludes the program path. The host
// messenger must be set before (setHostMessenger).
base::Task<void> appMain(QStringList arguments, AppUi ui);

// The handler of the host's calls on "varnoquin/guard" ("openArgument",
// "closeRequested", "endSession", "menuCommand"); replies without a value.
base::Future<channel::MethodResult> onHostCall(channel::MethodCall call);

// The application's command table that the host's "menuCommand" reaches
// while no session runs; the home screen fills it ("about", "settings").
void setMenuCommand(const QString& name, std::function<void()> command);
void clearMenuCommand(const QString& name);

// Installs onHostCall on the guard channel once.
void installHostCallHandler();

// installHostCallHandler, then asks the host to hand the window's close
// requests to the application ("confirmClose").
base::Task<void> requestCloseConfirmation();

// The exam link or session file that `argument` names, or none: an exam link
// begins, trimmed and in any case, with "varnoquin://join/"; a session file
// ends, in any case, with ".varnoquin-session".
std::optional<JoinTarget> recognizeOpenArgument(const QString& argument);

// Opens the join screen for an exam link or session file; while a session runs
// it shows the session-in-progress dialog instead. Anything else is ignored
// without a message.
base::Task<void> openSessionArgument(QString argument);

// Deletes replaced model files from the program folder's data/models: an
// outdated file goes only when it has exactly its known size and its
// replacement is present. Returns the names deleted; never fails.
base::Task<QStringList> removeOutdatedModelFiles();
QStringList removeOutdatedModelFilesIn(const QString& modelsFolder);

}  // namespace core
