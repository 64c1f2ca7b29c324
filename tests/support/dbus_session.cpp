#include "support/dbus_session.h"

#include <QFile>

#include <chrono>

namespace testsupport {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

DbusSession::DbusSession(Accessibility accessibility)
{
    m_hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!m_folder.isValid())
        m_error = QStringLiteral("cannot make a temporary folder for the D-Bus session");
    if (m_error.isEmpty())
        startBus();
    if (m_error.isEmpty() && accessibility == Accessibility::On)
        startAccessibilityBus();
}

DbusSession::~DbusSession()
{
    m_accessibility.reset();
    m_bus.reset();
    if (m_hadAddress)
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

QProcessEnvironment DbusSession::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_folder.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    environment.remove(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
    return environment;
}

bool DbusSession::answers(const QString& destination, const QString& objectPath, const QString& method) const
{
    int code = -1;
    runToEnd(QStringLiteral("gdbus"),
             {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), destination,
              QStringLiteral("--object-path"), objectPath, QStringLiteral("--method"), method},
             environment(), &code);
    return code == 0;
}

void DbusSession::startBus()
{
    const QString daemon = findProgram(QStringLiteral("dbus-daemon"), "dbus", m_error);
    findProgram(QStringLiteral("gdbus"), "libglib2.0-bin", m_error);
    if (!m_error.isEmpty())
        return;
    const QString address = QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("bus"));
    m_bus = std::make_unique<OwnedProcess>(daemon,
                                           QStringList{QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                       QStringLiteral("--nopidfile"), QStringLiteral("--address=") + address},
                                           environment(), m_folder.filePath(QStringLiteral("dbus.log")));
    m_address = address;
    const bool ready = waitFor(
        [&] {
            return !m_bus->isRunning()
                || (QFile::exists(m_folder.filePath(QStringLiteral("bus")))
                    && answers(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                               QStringLiteral("org.freedesktop.DBus.GetId")));
        },
        kStartLimit);
    if (!ready || !m_bus->isRunning()) {
        m_error = QStringLiteral("the private D-Bus session did not start");
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLatin1());
}

void DbusSession::startAccessibilityBus()
{
    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    if (!QFile::exists(launcher)) {
        m_error = QStringLiteral("at-spi-bus-launcher is missing: install the Debian package at-spi2-core");
        return;
    }
    m_accessibility = std::make_unique<OwnedProcess>(launcher, QStringList{QStringLiteral("--launch-immediately")},
                                                     environment(), m_folder.filePath(QStringLiteral("at-spi.log")));
    const bool ready = waitFor(
        [&] {
            return !m_accessibility->isRunning()
                || answers(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                           QStringLiteral("org.a11y.Bus.GetAddress"));
        },
        kStartLimit);
    if (!ready || !m_accessibility->isRunning())
        m_error = QStringLiteral("the accessibility bus did not start");
}

}  // namespace testsupport
