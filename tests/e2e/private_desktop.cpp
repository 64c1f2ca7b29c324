#include "e2e/private_desktop.h"

#include <QDir>
#include <QFile>

namespace e2e {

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
    m_server = std::make_unique<testsupport::XServer>(testsupport::XServer::WindowManager::Openbox, screenSize);
    m_error = m_server->error();
    if (!m_error.isEmpty())
        return;
    // After the X server: the accessibility bus marks the display it finds.
    m_bus = std::make_unique<testsupport::DbusSession>(testsupport::DbusSession::Accessibility::On);
    m_error = m_bus->error();
}

PrivateDesktop::~PrivateDesktop()
{
    // What runs on the desktop goes before the buses and the X server.
    while (!m_processes.empty())
        m_processes.pop_back();
    m_bus.reset();
    m_server.reset();
}

QString PrivateDesktop::display() const
{
    return m_server ? m_server->display() : QString();
}

QProcessEnvironment PrivateDesktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display());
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
    if (m_bus && m_bus->isReady())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
    else
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return environment;
}

QString PrivateDesktop::run(const QString& program, const QStringList& arguments, int* exitCode) const
{
    return testsupport::runToEnd(program, arguments, environment(), exitCode);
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

}  // namespace e2e
