#include "e2e/private_desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace e2e {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);

QString findProgram(const QString& name, const char* package, QString& error)
{
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty() && error.isEmpty())
        error = QStringLiteral("%1 is not installed: install the Debian package %2 (make test does)")
                    .arg(name, QString::fromLatin1(package));
    return found;
}

}  // namespace

OwnedProcess::OwnedProcess(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment, const QString& logFile)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessEnvironment(environment);
    // A group of its own: what it starts in turn is stopped with it.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    if (!logFile.isEmpty()) {
        m_process->setStandardOutputFile(logFile, QIODevice::Append);
        m_process->setStandardErrorFile(logFile, QIODevice::Append);
    }
    m_process->start(program, arguments);
    if (m_process->waitForStarted(10000))
        m_pid = m_process->processId();
}

OwnedProcess::~OwnedProcess()
{
    stop();
}

bool OwnedProcess::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

int OwnedProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (isRunning() && !m_process->waitForFinished(static_cast<int>(limit.count())))
        return -1;
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void OwnedProcess::signal(int number)
{
    if (isRunning() && m_pid > 0)
        ::kill(static_cast<pid_t>(m_pid), number);
}

void OwnedProcess::stop()
{
    if (m_pid <= 0)
        return;
    const pid_t group = static_cast<pid_t>(m_pid);
    if (isRunning()) {
        ::kill(-group, SIGTERM);
        if (!m_process->waitForFinished(5000)) {
            ::kill(-group, SIGKILL);
            m_process->waitForFinished(5000);
        }
    }
    // What the process left behind in its group.
    ::kill(-group, SIGKILL);
    m_pid = 0;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

PrivateDesktop::PrivateDesktop(QString screenSize)
    : m_root(QDir::tempPath() + QStringLiteral("/vq-e2e-XXXXXX"))
{
    if (!m_root.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder");
        return;
    }
    for (const char* folder : {"home", "config", "data", "cache", "run", "logs", "tmp"})
        QDir(m_root.path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(path(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    startServer(screenSize);
    if (m_error.isEmpty())
        startBus();
    if (m_error.isEmpty())
        startWindowManager();
}

PrivateDesktop::~PrivateDesktop()
{
    // The window manager and the buses go before the X server.
    while (!m_processes.empty())
        m_processes.pop_back();
}

QProcessEnvironment PrivateDesktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
    // What the program sweeps from its temporary folder at start is then
    // this desktop's alone, never another test's.
    environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
    environment.remove(QStringLiteral("XAUTHORITY"));
    if (!m_busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    else
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return environment;
}

QString PrivateDesktop::run(const QString& program, const QStringList& arguments, int* exitCode) const
{
    QProcess client;
    client.setProcessEnvironment(environment());
    client.start(program, arguments);
    client.waitForFinished(15000);
    if (exitCode)
        *exitCode = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
    return QString::fromUtf8(client.readAllStandardOutput());
}

OwnedProcess& PrivateDesktop::start(const QString& program, const QStringList& arguments, const QString& logName)
{
    m_processes.push_back(std::make_unique<OwnedProcess>(
        program, arguments, environment(), path(QStringLiteral("logs/") + logName + QStringLiteral(".log"))));
    return *m_processes.back();
}

void PrivateDesktop::grabScreen(const QString& file) const
{
    run(QStringLiteral(VQ_TOOLS_DIR "/screen-grab"), {file});
}

void PrivateDesktop::startServer(const QString& screenSize)
{
    const QString xvfb = findProgram(QStringLiteral("Xvfb"), "xvfb", m_error);
    if (xvfb.isEmpty())
        return;
    // Xvfb picks a free display and writes its number to standard output.
    auto server = std::make_unique<OwnedProcess>(
        xvfb, QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                          screenSize + QStringLiteral("x24")},
        QProcessEnvironment::systemEnvironment());
    QByteArray number;
    waitFor(
        [&] {
            number += server->process().readAllStandardOutput();
            return number.endsWith('\n') || !server->isRunning();
        },
        kStartLimit);
    if (!number.endsWith('\n')) {
        m_error = QStringLiteral("Xvfb did not report its display");
        return;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    m_processes.push_back(std::move(server));
}

void PrivateDesktop::startBus()
{
    const QString daemon = findProgram(QStringLiteral("dbus-daemon"), "dbus", m_error);
    if (daemon.isEmpty())
        return;
    const QString address = QStringLiteral("unix:path=") + path(QStringLiteral("run/bus"));
    OwnedProcess& bus = start(daemon,
                              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                               QStringLiteral("--address=") + address},
                              QStringLiteral("dbus"));
    if (!waitFor([&] { return QFile::exists(path(QStringLiteral("run/bus"))) || !bus.isRunning(); }, kStartLimit)
        || !bus.isRunning()) {
        m_error = QStringLiteral("the private D-Bus session did not start");
        return;
    }
    m_busAddress = address;
    // Qt's widgets reach the accessibility tree through this bus.
    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    if (!QFile::exists(launcher)) {
        m_error = QStringLiteral("at-spi-bus-launcher is missing: install the Debian package at-spi2-core");
        return;
    }
    start(launcher, {QStringLiteral("--launch-immediately")}, QStringLiteral("at-spi"));
    const bool ready = waitFor(
        [&] {
            int code = 0;
            const QString answer =
                run(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                              QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"),
                                              QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                                              QStringLiteral("org.a11y.Bus.GetAddress")},
                    &code);
            return code == 0 && answer.contains(QStringLiteral("unix:"));
        },
        kStartLimit);
    if (!ready)
        m_error = QStringLiteral("the accessibility bus did not start");
}

void PrivateDesktop::startWindowManager()
{
    const QString openbox = findProgram(QStringLiteral("openbox"), "openbox", m_error);
    const QString xdotool = findProgram(QStringLiteral("xdotool"), "xdotool", m_error);
    if (!m_error.isEmpty())
        return;
    start(openbox, {QStringLiteral("--config-file"), QStringLiteral(VQ_SOURCE_DIR "/tests/support/openbox-rc.xml")},
          QStringLiteral("openbox"));
    // openbox holds the map requests of its first moments until another X
    // event comes, and its root properties show before it is ready: only an
    // answered request (one more desktop, then back) shows that it is.
    const bool ready = waitFor(
        [&] {
            run(xdotool, {QStringLiteral("set_num_desktops"), QStringLiteral("3")});
            return run(xdotool, {QStringLiteral("get_num_desktops")}).trimmed() == QStringLiteral("3");
        },
        kStartLimit);
    run(xdotool, {QStringLiteral("set_num_desktops"), QStringLiteral("2")});
    if (!ready)
        m_error = QStringLiteral("openbox did not start");
}

}  // namespace e2e
