#include "host/host_main.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/loop.h"
#include "channel/messenger.h"
#include "host/app_library.h"
#include "host/command_line.h"
#include "host/hand_over.h"
#include "host/host_window.h"
#include "host/watchdog.h"
#include "platform/command_line.h"
#include "platform/session_end.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QPointer>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace host {

namespace {

using namespace std::chrono_literals;

constexpr int kHandOverTries = 50;
constexpr auto kHandOverRetryDelay = 100ms;
constexpr auto kHandOverTimeout = 3000ms;

void printError(const QString& message)
{
    std::fprintf(stderr, "varnoquin: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

// A later start: give the running instance our open argument and end. Whether or not
// anyone took it, this process has nothing more to do.
int handOver(Edition edition, const QList<QByteArray>& argv)
{
    const QByteArray argument = argv.size() > 1 ? argumentText(argv[1]) : QByteArray();
    const QByteArray message = encodeHandOver(argument);
    for (int attempt = 0; attempt < kHandOverTries; ++attempt) {
        // The running instance may still be starting; its socket appears with its lock.
        const platform::HandOverResult result = platform::sendHandOver(instanceName(edition), message, kHandOverTimeout);
        if (result != platform::HandOverResult::NoInstance)
            break;
        // Before any event loop exists; nothing else waits on this thread.
        std::this_thread::sleep_for(kHandOverRetryDelay);
    }
    return 0;
}

int runMainInstance(const StartOptions& options, Edition edition, int argc, char** argv,
                    std::unique_ptr<platform::InstanceLock> lock)
{
    const bool selfCheck = options.mode == StartMode::SelfCheck;
    const QString libraryPath = programFolder() + QLatin1Char('/') + QLatin1String(kAppLibraryPath);
    VqAppMainFn appMain = nullptr;
    try {
        appMain = loadAppLibrary(libraryPath);
    } catch (const base::Error& e) {
        printError(e.message());
        return 1;
    }

    // Qt sees only the program path: every argument belongs to the application.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("varnoquin"), nullptr};
    QApplication application(qtArgc, qtArgv);
    // The window may hide in the tray while dialogs come and go; only its own close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    base::QtLoop loop;
    base::Loop* previousLoop = base::setCurrentLoop(&loop);

    int exitCode = 0;
    {
        channel::HostMessenger messenger;
        // Outlives the window, whose guard holds the shut-down through it.
        std::unique_ptr<platform::SessionEndWatch> sessionEnd;
        auto window = std::make_unique<HostWindow>(windowTitle(edition, selfCheck), selfCheck, messenger);
        messenger.setParentWidget(window->contentArea());
        if (!selfCheck) {
            sessionEnd = platform::watchSessionEnd([target = QPointer<HostWindow>(window.get())] {
                if (target)
                    target->guard().desktopSessionEnding();
            });
            window->guard().setSessionEndWatch(sessionEnd.get());
        }
        if (lock) {
            lock->acceptHandOvers([target = QPointer<HostWindow>(window.get())](const QByteArray& message) {
                const std::optional<QString> argument = decodeHandOver(message);
                if (!argument) {
                    base::logDiagnostic(QStringLiteral("single instance: ignored a message that is not a hand-over"));
                    return;
                }
                if (target)
                    target->guard().handOver(*argument);
            });
        }

        std::vector<const char*> appArguments;
        for (const QByteArray& argument : options.arguments)
            appArguments.push_back(argument.constData());
        const int started = appMain(messenger.api(), static_cast<int>(appArguments.size()), appArguments.data());
        if (started != 0) {
            printError(QStringLiteral("the application in %1 did not start (code %2)").arg(libraryPath).arg(started));
            exitCode = 1;
        } else {
            window->showWhenReady();
            exitCode = QApplication::exec();
        }
        // The application's widgets go first, while the messenger still answers them.
        window.reset();
        lock.reset();
    }
    base::setCurrentLoop(previousLoop);
    return exitCode;
}

}  // namespace

int runHost(int argc, char** argv)
{
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    const StartOptions options = parseCommandLine(arguments);
    // The open argument may be an exam link with its relay token and access
    // code: once copied, it leaves the command line that every local user can
    // read. The watchdog's arguments name only a process and a folder.
    if (options.mode == StartMode::Normal)
        platform::hideCommandLineArguments(argc, argv);

    if (options.mode == StartMode::Watchdog) {
        return runWatchdogProcess(options.watchdogPid, options.watchdogMarkerDir);
    }

    const Edition edition = editionOfProgramPath(programPath());
    std::unique_ptr<platform::InstanceLock> lock;
    if (options.mode != StartMode::SelfCheck) {
        try {
            lock = platform::tryLockInstance(instanceName(edition));
            if (!lock)
                return handOver(edition, arguments);
        } catch (const base::Error& e) {
            // Without the lock this process still serves the user, only without the one-instance rule.
            base::logDiagnostic(QStringLiteral("single instance: %1").arg(e.message()));
        }
    }
    return runMainInstance(options, edition, argc, argv, std::move(lock));
}

}  // namespace host
