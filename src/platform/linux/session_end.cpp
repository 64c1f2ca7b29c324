#include "platform/session_end.h"

#include "base/diagnostics.h"
#include "platform/linux/file_descriptor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");

// The write end of the signal pipe; the handler may only write to it.
int signalPipe = -1;

void onTerminate(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(signalPipe, &byte, 1);
    errno = saved;
}

// Receives the login manager's PrepareForShutdown on the system bus.
class ShutdownListener final : public QObject {
    Q_OBJECT
public:
    explicit ShutdownListener(std::function<void()> onEnding)
        : m_onEnding(std::move(onEnding))
    {
    }

public Q_SLOTS:
    void prepareForShutdown(bool starting)
    {
        if (starting && m_onEnding)
            m_onEnding();
    }

private:
    std::function<void()> m_onEnding;
};

class LinuxSessionEndWatch final : public SessionEndWatch {
public:
    LinuxSessionEndWatch(std::function<void()> onEnding, detail::FileDescriptor readEnd, detail::FileDescriptor writeEnd)
        : m_readEnd(std::move(readEnd))
        , m_writeEnd(std::move(writeEnd))
        , m_notifier(m_readEnd.get(), QSocketNotifier::Read)
        , m_listener(onEnding)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this, onEnding] {
            char bytes[16];
            while (::read(m_readEnd.get(), bytes, sizeof bytes) > 0) {
            }
            onEnding();
        });
        signalPipe = m_writeEnd.get();
        struct sigaction action {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &m_previous);
        // Without a system bus (a container, a test) only SIGTERM is seen.
        QDBusConnection::systemBus().connect(kLogin1, kLogin1Path, kLogin1Manager,
                                             QStringLiteral("PrepareForShutdown"), &m_listener,
                                             SLOT(prepareForShutdown(bool)));
    }

    ~LinuxSessionEndWatch() override
    {
        ::sigaction(SIGTERM, &m_previous, nullptr);
        signalPipe = -1;
        QDBusConnection::systemBus().disconnect(kLogin1, kLogin1Path, kLogin1Manager,
                                                QStringLiteral("PrepareForShutdown"), &m_listener,
                                                SLOT(prepareForShutdown(bool)));
    }

    void holdShutdown(const QString& why) override
    {
        if (m_hold.isValid())
            return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("Inhibit"));
        call.setArguments({QStringLiteral("shutdown"), QStringLiteral("Varnoquin"), why, QStringLiteral("delay")});
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            base::logDiagnostic(QStringLiteral("session end: no shut-down delay: %1").arg(reply.errorMessage()));
            return;
        }
        m_hold = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    }

    void releaseShutdown() override { m_hold = QDBusUnixFileDescriptor(); }
    bool isHoldingShutdown() const override { return m_hold.isValid(); }

private:
    detail::FileDescriptor m_readEnd;
    detail::FileDescriptor m_writeEnd;
    QSocketNotifier m_notifier;
    ShutdownListener m_listener;
    struct sigaction m_previous {};
    // The login manager delays a shut-down while this descriptor is open.
    QDBusUnixFileDescriptor m_hold;
};

}  // namespace

std::unique_ptr<SessionEndWatch> watchSessionEnd(std::function<void()> onEnding)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    return std::make_unique<LinuxSessionEndWatch>(std::move(onEnding), detail::FileDescriptor(fds[0]),
                                                  detail::FileDescriptor(fds[1]));
}

}  // namespace platform

#include "session_end.moc"
