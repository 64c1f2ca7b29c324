#include "core/guard_bridge.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "channel/method_channel.h"

#include <QDir>
#include <QFile>

namespace core {
namespace {

channel::MethodChannel*& currentGuard()
{
    static channel::MethodChannel* guard = nullptr;
    return guard;
}

void reportGuardFailure(const QString& method, const QString& text)
{
    base::logDiagnostic(QStringLiteral("session guard ") + method + QStringLiteral(": ") + text);
}

}  // namespace

void setGuardChannel(channel::MethodChannel* guard)
{
    currentGuard() = guard;
}

channel::MethodChannel* guardChannel()
{
    return currentGuard();
}

base::Task<void> invokeGuard(QString method, std::optional<channel::Value> arguments)
{
    channel::MethodChannel* guard = currentGuard();
    if (!guard)
        co_return;
    try {
        base::Future<channel::Value> calling = guard->invoke(method, arguments.value_or(channel::Value()));
        co_await calling;
    } catch (const channel::NotImplementedError&) {
        // Hosts may lack the guard; the session runs on without it.
    } catch (const channel::PlatformCallError& error) {
        reportGuardFailure(method, error.message().isEmpty()
                                       ? error.code()
                                       : error.code() + QStringLiteral(": ") + error.message());
    } catch (const std::exception& error) {
        reportGuardFailure(method, base::errorMessage(error));
    } catch (...) {
        reportGuardFailure(method, QStringLiteral("unknown error"));
    }
}

base::Task<void> markCleanExitAndStopWatchdog(QString runFolder)
{
    // No folder, no marker: an empty path would put the file in the working folder.
    if (!runFolder.isEmpty()) {
        QFile marker(QDir(runFolder).filePath(QStringLiteral("clean-exit")));
        // A missing marker only makes the watchdog report an unclean end; the
        // watchdog is stopped below either way.
        // Like every file of the run, the user's alone, whatever the umask or an older marker.
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) {
            marker.setPermissions(ownerOnly);
            marker.close();
        }
    }
    base::Future<void> stopping = invokeGuard(QStringLiteral("stopWatchdog"));
    co_await stopping;
}

QString sessionGuardTooltip(const QString& title)
{
    return QStringLiteral("Varnoquin \u00b7 ") + title;
}

}  // namespace core
