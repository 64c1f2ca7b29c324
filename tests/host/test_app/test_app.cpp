// A stand-in application library for the host's tests. It mounts a label, writes what
// happens to the file named by VQ_TEST_APP_LOG (one line per event), and answers the
// host's guard calls as its environment asks:
//   VQ_TEST_APP_CONFIRM_CLOSE=1  sends "confirmClose" at start;
//   an "openArgument" of "quit-now" makes it send "quit";
//   in self-check mode it reports whether the window is visible and quits;
//   a first argument "--watch=DIR" starts the watchdog for DIR (twice) and reports its ids;
//   an "openArgument" of "stop-watchdog" stops it and reports whether it still runs;
//   an "openArgument" of "start-drag" asks the window frame to start a move.
#include "base/loop.h"
#include "channel/app_abi.h"
#include "channel/messenger.h"
#include "channel/method_channel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

void logLine(const QString& line)
{
    QFile file(qEnvironmentVariable("VQ_TEST_APP_LOG"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::Append))
        return;
    file.write(line.toUtf8() + '\n');
}

// Reports the first time the host shows its window.
class ShowWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !m_seen) {
            m_seen = true;
            logLine(QStringLiteral("shown"));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

void callGuard(channel::MethodChannel& guard, const QString& method, channel::Value arguments, const QString& tag)
{
    base::Future<channel::Value> reply = guard.invoke(method, std::move(arguments));
    reply.then([tag, reply] {
        try {
            logLine(QStringLiteral("%1 %2").arg(tag, channel::describeValue(reply.result())));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("%1 failed %2").arg(tag, QString::fromUtf8(e.what())));
        }
    });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int varnoquin_app_main(const VqHostApi* host, int argc,
                                                                        const char* const* argv)
{
    static base::QtLoop& loop = *new base::QtLoop;
    base::setCurrentLoop(&loop);
    static channel::BinaryMessenger& messenger = *channel::messengerFromHostApi(host).release();
    static channel::MethodChannel& guard = *new channel::MethodChannel(messenger, QStringLiteral("varnoquin/guard"));
    static channel::MethodChannel& frame =
        *new channel::MethodChannel(messenger, QStringLiteral("pelmarovin/window_frame"));

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    logLine(QStringLiteral("start %1 [%2]").arg(arguments.size()).arg(arguments.join(QLatin1Char('|'))));
    logLine(QStringLiteral("pid %1").arg(QCoreApplication::applicationPid()));

    auto* parent = static_cast<QWidget*>(host->parentWidget);
    QWidget* window = parent->window();
    logLine(QStringLiteral("title %1").arg(window->windowTitle()));
    window->installEventFilter(new ShowWatcher(window));
    auto* layout = new QVBoxLayout(parent);
    layout->addWidget(new QLabel(QStringLiteral("test application"), parent));

    guard.setMethodCallHandler([](channel::MethodCall call) {
        logLine(QStringLiteral("call %1 %2").arg(call.method, channel::describeValue(call.arguments)));
        if (call.method == QLatin1String("openArgument") && call.arguments.toString() == QLatin1String("quit-now"))
            guard.invokeWithoutReply(QStringLiteral("quit"));
        if (call.method == QLatin1String("openArgument") && call.arguments.toString() == QLatin1String("stop-watchdog")) {
            callGuard(guard, QStringLiteral("stopWatchdog"), {}, QStringLiteral("stopWatchdog"));
            callGuard(guard, QStringLiteral("watchdogAlive"), {}, QStringLiteral("watchdogAlive"));
        }
        if (call.method == QLatin1String("openArgument") && call.arguments.toString() == QLatin1String("start-drag"))
            callGuard(frame, QStringLiteral("startDrag"), {}, QStringLiteral("startDrag"));
        return base::Future<channel::MethodResult>::ready(channel::MethodResult::success());
    });
    if (qEnvironmentVariable("VQ_TEST_APP_CONFIRM_CLOSE") == QLatin1String("1"))
        guard.invokeWithoutReply(QStringLiteral("confirmClose"));

    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--self-check")) {
        QTimer::singleShot(500, window, [window] {
            logLine(QStringLiteral("visible %1").arg(window->isVisible() ? 1 : 0));
            guard.invokeWithoutReply(QStringLiteral("quit"));
        });
    }
    if (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--watch="))) {
        const channel::Value markerDir(arguments.first().mid(8));
        for (const char* tag : {"first watchdog", "second watchdog"})
            callGuard(guard, QStringLiteral("startWatchdog"), channel::ValueMap{{"markerDir", markerDir}},
                      QString::fromLatin1(tag));
        callGuard(guard, QStringLiteral("watchdogAlive"), {}, QStringLiteral("watchdogAlive"));
    }
    logLine(QStringLiteral("ready"));
    return 0;
}
