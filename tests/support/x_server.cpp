#include "support/x_server.h"

#include <QDir>

#include <chrono>

namespace testsupport {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

XServer::XServer(WindowManager windowManager)
    : XServer(windowManager, QString())
{
}

XServer::XServer(WindowManager windowManager, const QString& screenSize)
{
    m_hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    m_previousDisplay = qgetenv("DISPLAY");
    if (!m_folder.isValid())
        m_error = QStringLiteral("cannot make a temporary folder for the X server");
    if (m_error.isEmpty())
        startServer(screenSize);
    if (m_error.isEmpty() && windowManager == WindowManager::Openbox)
        startWindowManager();
}

XServer::~XServer()
{
    m_windowManager.reset();
    m_server.reset();
    if (m_hadDisplay)
        qputenv("DISPLAY", m_previousDisplay);
    else
        qunsetenv("DISPLAY");
}

QProcessEnvironment XServer::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

QString XServer::runClient(const QString& program, const QStringList& arguments, int* exitCode) const
{
    return runToEnd(program, arguments, environment(), exitCode);
}

void XServer::startServer(const QString& screenSize)
{
    const QString xvfb = findProgram(QStringLiteral("Xvfb"), "xvfb", m_error);
    const QString xdpyinfo = findProgram(QStringLiteral("xdpyinfo"), "x11-utils", m_error);
    if (!m_error.isEmpty())
        return;
    // -displayfd: the server takes the first display whose socket it can bind
    // and writes its number once it accepts clients. -noreset: otherwise it
    // starts over whenever its last client leaves, and a client connecting
    // meanwhile is refused (with no window manager, a probe's second
    // connection often is).
    QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-noreset")};
    if (screenSize.isEmpty())
        arguments << QStringLiteral("+xinerama") << QStringLiteral("-screen") << QStringLiteral("0")
                  << QStringLiteral("1920x1080x24") << QStringLiteral("-screen") << QStringLiteral("1")
                  << QStringLiteral("1920x1080x24");
    else
        arguments << QStringLiteral("-screen") << QStringLiteral("0") << screenSize + QStringLiteral("x24");
    m_server = std::make_unique<OwnedProcess>(xvfb, arguments, QProcessEnvironment::systemEnvironment());
    m_server->process().setReadChannel(QProcess::StandardOutput);
    QByteArray number;
    waitFor(
        [&] {
            number += m_server->process().readAllStandardOutput();
            return number.endsWith('\n') || !m_server->isRunning();
        },
        kStartLimit);
    if (!number.endsWith('\n')) {
        m_error = QStringLiteral("Xvfb did not report its display: ")
                + QString::fromLocal8Bit(m_server->process().readAllStandardError()).trimmed();
        return;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    int code = -1;
    runClient(xdpyinfo, {}, &code);
    if (code != 0) {
        m_error = QStringLiteral("Xvfb on %1 does not answer").arg(m_display);
        return;
    }
    qputenv("DISPLAY", m_display.toLatin1());
}

void XServer::startWindowManager()
{
    const QString openbox = findProgram(QStringLiteral("openbox"), "openbox", m_error);
    const QString xdotool = findProgram(QStringLiteral("xdotool"), "xdotool", m_error);
    if (!m_error.isEmpty())
        return;
    QProcessEnvironment environment = this->environment();
    for (const char* folder : {"home", "config", "cache", "data"})
        QDir(m_folder.path()).mkpath(QString::fromLatin1(folder));
    environment.insert(QStringLiteral("HOME"), m_folder.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_folder.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_folder.filePath(QStringLiteral("data")));
    m_windowManager = std::make_unique<OwnedProcess>(
        openbox, QStringList{QStringLiteral("--config-file"), QStringLiteral(VQ_SOURCE_DIR "/tests/support/openbox-rc.xml")},
        environment, m_folder.filePath(QStringLiteral("openbox.log")));
    // openbox holds the map requests of its first moments until another X
    // event comes, and its root properties show before it is ready: only an
    // answered request (one more desktop, then back) shows that it is.
    const bool ready = waitFor(
        [&] {
            if (!m_windowManager->isRunning())
                return true;
            runClient(xdotool, {QStringLiteral("set_num_desktops"), QStringLiteral("3")});
            return runClient(xdotool, {QStringLiteral("get_num_desktops")}).trimmed() == QStringLiteral("3");
        },
        kStartLimit);
    runClient(xdotool, {QStringLiteral("set_num_desktops"), QStringLiteral("2")});
    if (!ready || !m_windowManager->isRunning())
        m_error = QStringLiteral("openbox did not start on %1").arg(m_display);
}

}  // namespace testsupport
