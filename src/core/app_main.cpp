#include "core/app_main.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "channel/method_channel.h"
#include "core/data_folders.h"
#include "core/guard_bridge.h"
#include "core/legal_notices.h"
#include "core/self_check.h"
#include "core/settings.h"
#include "core/url_handlers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace core {
namespace {

const QString kExamLinkPrefix = QStringLiteral("varnoquin://join/");
const QString kSessionFileSuffix = QStringLiteral(".varnoquin-session");

struct OutdatedModelFile {
    qint64 size;
    const char* outdated;
    const char* replacement;
};

// Projector files that shipped before their smaller re-quantised replacement.
constexpr OutdatedModelFile kOutdatedModelFiles[] = {
    {204987232, "mmproj-F16.gguf", "mmproj-Q8_0.gguf"},
    {672423488, "Qwen3.5-4B-mmproj-F16.gguf", "Qwen3.5-4B-mmproj-Q8_0.gguf"},
};

std::map<QString, std::function<void()>>& menuCommands()
{
    static std::map<QString, std::function<void()>> commands;
    return commands;
}

base::Task<void> runEndSession()
{
    std::exception_ptr failure;
    if (AsyncAction handler = appState().endSessionHandler) {
        try {
            base::Future<void> ending = handler();
            co_await ending;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The host holds the end of the desktop session until it hears this.
    base::Future<void> telling = invokeGuard(QStringLiteral("sessionEnded"));
    co_await telling;
    if (failure)
        std::rethrow_exception(failure);
}

base::Task<void> runHostCall(channel::MethodCall call)
{
    AppState& state = appState();
    if (call.method == QStringLiteral("openArgument")) {
        if (auto handler = state.openArgumentHandler) {
            QString argument;
            if (!call.arguments.isNull())
                argument = call.arguments.toString();
            base::Future<void> opening = handler(std::move(argument));
            co_await opening;
        }
    } else if (call.method == QStringLiteral("closeRequested")) {
        AsyncAction handler = state.closeHandler ? state.closeHandler : state.defaultCloseHandler;
        base::Future<void> closing = handler ? handler() : invokeGuard(QStringLiteral("quit"));
        co_await closing;
    } else if (call.method == QStringLiteral("endSession")) {
        base::Future<void> ending = runEndSession();
        co_await ending;
    } else if (call.method == QStringLiteral("menuCommand")) {
        // The host's menu is ignored while a session runs.
        if (call.arguments.isString() && !state.sessionGuardActive) {
            const auto found = menuCommands().find(call.arguments.toString());
            if (found != menuCommands().end() && found->second)
                found->second();
        }
    }
}

// A failure of the call's work is answered as an error by the channel.
base::Task<channel::MethodResult> answerHostCall(channel::MethodCall call)
{
    base::Future<void> running = runHostCall(std::move(call));
    co_await running;
    co_return channel::MethodResult::success();
}

}  // namespace

base::Task<void> appMain(QStringList arguments, AppUi ui)
{
    if (ui.ensureReady)
        ui.ensureReady();
    if (!arguments.isEmpty() && arguments.front() == QStringLiteral("--self-check")) {
        base::Future<void> checking = runSelfCheckMode(arguments);
        co_await checking;
        co_return;
    }
    base::Future<void> loading = loadAppSettings();
    co_await loading;
    registerLegalNotices();
    registerUrlHandlers();
    AppState& state = appState();
    state.appStarted = true;
    const std::optional<QString> openArgument =
        arguments.isEmpty() ? std::nullopt : std::optional<QString>(arguments.front());
    if (ui.mountRoot)
        ui.mountRoot(openArgument);
    base::unawaited(removeOutdatedModelFiles(), QStringLiteral("model clean-up"));
    state.defaultCloseHandler = ui.confirmQuit;
    state.openArgumentHandler = [](QString argument) -> base::Future<void> {
        return openSessionArgument(std::move(argument));
    };
    base::unawaited(requestCloseConfirmation(), QStringLiteral("close confirmation"));
}

void setMenuCommand(const QString& name, std::function<void()> command)
{
    menuCommands()[name] = std::move(command);
}

void clearMenuCommand(const QString& name)
{
    menuCommands().erase(name);
}

base::Future<channel::MethodResult> onHostCall(channel::MethodCall call)
{
    return answerHostCall(std::move(call));
}

void installHostCallHandler()
{
    AppState& state = appState();
    if (state.hostCallHandlerInstalled)
        return;
    channel::MethodChannel* guard = guardChannel();
    if (!guard)
        return;
    guard->setMethodCallHandler(&onHostCall);
    state.hostCallHandlerInstalled = true;
}

base::Task<void> requestCloseConfirmation()
{
    installHostCallHandler();
    base::Future<void> asking = invokeGuard(QStringLiteral("confirmClose"));
    co_await asking;
}

std::optional<JoinTarget> recognizeOpenArgument(const QString& argument)
{
    if (argument.trimmed().toLower().startsWith(kExamLinkPrefix))
        return JoinTarget{JoinTarget::Kind::ExamLink, argument};
    if (argument.toLower().endsWith(kSessionFileSuffix))
        return JoinTarget{JoinTarget::Kind::SessionFile, argument};
    return std::nullopt;
}

base::Task<void> openSessionArgument(QString argument)
{
    AppState& state = appState();
    if (!state.navigatorKey.currentState()) {
        base::Future<void> drawn = state.navigatorKey.nextFrame();
        co_await drawn;
    }
    NavigatorState* navigator = state.navigatorKey.currentState();
    if (!navigator || !navigator->hasContext())
        co_return;
    const std::optional<JoinTarget> target = recognizeOpenArgument(argument);
    if (!target)
        co_return;
    if (state.sessionGuardActive) {
        base::Future<void> shown = navigator->showSessionInProgressDialog();
        co_await shown;
        co_return;
    }
    navigator->pushJoinScreen(*target);
}

base::Task<QStringList> removeOutdatedModelFiles()
{
    co_return removeOutdatedModelFilesIn(
        QDir(programFolder()).filePath(QStringLiteral("data/models")));
}

QStringList removeOutdatedModelFilesIn(const QString& modelsFolder)
{
    QStringList removed;
    const QDir folder(modelsFolder);
    for (const OutdatedModelFile& row : kOutdatedModelFiles) {
        const QString name = QString::fromLatin1(row.outdated);
        const QFileInfo outdated(folder.filePath(name));
        // QFileInfo reports a failed look-up as a missing file, which skips the row.
        if (!outdated.isFile() || outdated.size() != row.size)
            continue;
        if (!QFileInfo(folder.filePath(QString::fromLatin1(row.replacement))).exists())
            continue;
        if (QFile::remove(outdated.filePath()))
            removed.append(name);
    }
    return removed;
}

}  // namespace core
