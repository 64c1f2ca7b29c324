// The browser channel against a real accessibility tree: a private session bus with the
// AT-SPI2 bus launcher, a private X server, and small accessible Qt windows standing in
// for browsers.
#include "host/browser_channel.h"

#include "channel/messenger.h"
#include "support/manual_loop.h"
#include "support/x11_session.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using channel::MethodChannel;
using channel::Value;
using testsupport::ManualLoop;

namespace {

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// A session bus of our own with the accessibility bus started on it; the bus address is
// set in this process's environment while it lives.
class AccessibilityBus {
public:
    AccessibilityBus()
    {
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
        m_environment.insert(QStringLiteral("HOME"), m_folder.path());
        m_bus.setProcessEnvironment(m_environment);
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1",
                                                    "--address=unix:path=" + m_folder.filePath("bus")});
        if (!m_bus.waitForReadyRead(10000))
            return;
        const QString address = QString::fromLatin1(m_bus.readLine()).trimmed();
        m_previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLatin1());
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_launcher.setProcessEnvironment(m_environment);
        m_launcher.setProcessChannelMode(QProcess::MergedChannels);
        m_launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {"--launch-immediately"});
        if (!m_launcher.waitForStarted(10000))
            return;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && m_launcher.state() == QProcess::Running) {
            QProcess ask;
            ask.setProcessEnvironment(m_environment);
            ask.start(QStringLiteral("gdbus"), {"call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                                "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"});
            if (ask.waitForFinished(5000) && ask.exitCode() == 0) {
                m_ready = true;
                return;
            }
            m_launcher.waitForFinished(100);
        }
    }

    ~AccessibilityBus()
    {
        stop(m_launcher);
        stop(m_bus);
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_previous);
    }

    bool isReady() const { return m_ready; }
    QString log()
    {
        return QStringLiteral("bus %1 launcher %2 (%3): ")
                   .arg(int(m_bus.state()))
                   .arg(int(m_launcher.state()))
                   .arg(m_launcher.exitCode()) +
               QString::fromLocal8Bit(m_launcher.readAll() + m_bus.readAllStandardError());
    }

    // An accessible window on the current X display; see accessible_window.cpp.
    std::unique_ptr<QProcess> openWindow(const QStringList& arguments)
    {
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        auto window = std::make_unique<QProcess>();
        window->setProcessEnvironment(environment);
        window->start(QStringLiteral(VQ_ACCESSIBLE_WINDOW), arguments);
        window->waitForStarted(10000);
        return window;
    }

private:
    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
    QProcess m_bus;
    QProcess m_launcher;
    QByteArray m_previous;
    bool m_ready = false;
};

std::int64_t windowNamed(const QString& title)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^" + title + "$"});
    search.waitForFinished(10000);
    return QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).toLongLong();
}

}  // namespace

TEST(BrowserAddressDbus, TheFirstEditFieldOfTheWindowIsTheAnswer)
{
    testsupport::X11Session x11;
    ASSERT_TRUE(x11.error().isEmpty()) << x11.error().toStdString();
    AccessibilityBus bus;
    ASSERT_TRUE(bus.isReady()) << bus.log().toStdString();
    ManualLoop loop;
    channel::HostMessenger hostMessenger;
    host::BrowserChannel browser(hostMessenger);
    auto appMessenger = channel::messengerFromHostApi(hostMessenger.api());
    MethodChannel appBrowser(*appMessenger, QStringLiteral("varnoquin/browser"));
    const auto getUrl = [&](std::int64_t window) {
        base::Future<Value> reply = appBrowser.invoke("getUrl", Value(window));
        EXPECT_TRUE(loop.runUntilComplete(reply, 30s));
        return reply.result();
    };

    // A search box before the address bar: the first field wins.
    auto browserWindow = bus.openWindow({"Stand-in Browser", "label:Bookmarks", "exam notes", "https://exam.example/q1"});
    auto plainWindow = bus.openWindow({"Plain Window", "label:Nothing to type here"});
    auto emptyWindow = bus.openWindow({"Empty Field", ""});
    std::int64_t browserId = 0;
    std::int64_t plainId = 0;
    std::int64_t emptyId = 0;
    ASSERT_TRUE(loop.runUntil([&] {
        browserId = windowNamed("Stand-in Browser");
        plainId = windowNamed("Plain Window");
        emptyId = windowNamed("Empty Field");
        return browserId && plainId && emptyId;
    }));
    // The windows register with the accessibility bus a little after they map.
    Value address;
    ASSERT_TRUE(loop.runUntil([&] {
        address = getUrl(browserId);
        return !address.isNull();
    }, 30s));
    EXPECT_EQ(address, Value("exam notes"));

    EXPECT_TRUE(getUrl(plainId).isNull());
    EXPECT_TRUE(getUrl(emptyId).isNull());
    EXPECT_TRUE(getUrl(0x7ffffff0).isNull());  // no such window

    // Once the window is gone, its address is too.
    stop(*browserWindow);
    EXPECT_TRUE(getUrl(browserId).isNull());
    stop(*plainWindow);
    stop(*emptyWindow);
}
