// The application library's one entry, called by the host with its messenger.

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/loop.h"
#include "channel/app_abi.h"
#include "channel/messenger.h"
#include "core/app_main.h"
#include "core/app_state.h"
#include "ui/app_startup.h"
#include "ui/composition_root.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>

extern "C" __attribute__((visibility("default"))) int varnoquin_app_main(const VqHostApi* host, int argc,
                                                                        const char* const* argv)
{
    static bool started = false;
    if (started || !host || host->version != 1 || argc < 0 || (argc > 0 && !argv))
        return 1;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return 1;
    started = true;

    try {
        // The loop and the messenger live as long as the process: nothing of the
        // application is torn down while the host's last events may still reach it.
        static base::QtLoop& loop = *new base::QtLoop;
        base::setCurrentLoop(&loop);
        static channel::BinaryMessenger& messenger = *channel::messengerFromHostApi(host).release();
        core::setHostMessenger(&messenger);

        ui::installApplicationServices();
        if (const QStringList missing = ui::missingServiceHooks(); !missing.isEmpty()) {
            base::logDiagnostic(QStringLiteral("application start: no service for ") + missing.join(QStringLiteral(", ")));
#ifdef VARNOQUIN_STRICT_SERVICES
            return 1;
#endif
        }
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromUtf8(argv[i] ? argv[i] : ""));
        base::unawaited(core::appMain(arguments, ui::makeAppUi(static_cast<QWidget*>(host->parentWidget))),
                        QStringLiteral("application start"));
    } catch (const std::exception& error) {
        base::logDiagnostic(QStringLiteral("application start: ") + base::errorMessage(error));
        return 1;
    }
    return 0;
}
