#include "platform/single_instance.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "platform/linux/file_descriptor.h"
#include "platform/linux/posix_io.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

using detail::FileDescriptor;


namespace {

// A hand-over sender that connects but never finishes is dropped after this long.
constexpr int kReceiveLimitMs = 3000;

QString errnoText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// The user's runtime folder, or a private folder of ours in /tmp when the session has none.
QString runtimeFolder()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && xdg.startsWith('/')) {
        struct stat info {};
        if (::stat(xdg.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return QString::fromLocal8Bit(xdg);
    }
    const QString fallback = QStringLiteral("/tmp/varnoquin-runtime-%1").arg(::geteuid());
    const QByteArray path = QFile::encodeName(fallback);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw base::FileSystemError::fromErrno(QStringLiteral("create runtime folder"), fallback, errno);
    // /tmp is shared: the folder must be a real folder of ours that nobody else can enter.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("check runtime folder"), fallback, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
        throw base::FileSystemError(QStringLiteral("check runtime folder"), fallback,
                                    QStringLiteral("not a private folder of this user"));
    return fallback;
}

sockaddr_un socketAddress(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    if (static_cast<std::size_t>(encoded.size()) >= sizeof address.sun_path)
        throw base::FileSystemError(QStringLiteral("bind hand-over socket"), path, QStringLiteral("path too long"));
    std::memcpy(address.sun_path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
    return address;
}

QString socketPath(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name + QStringLiteral(".socket");
}

class LinuxInstanceLock final : public InstanceLock {
public:
    LinuxInstanceLock(FileDescriptor lock, FileDescriptor listener, QString socketPath)
        : m_lock(std::move(lock))
        , m_listener(std::move(listener))
        , m_socketPath(std::move(socketPath))
    {
    }

    ~LinuxInstanceLock() override
    {
        m_connections.clear();
        m_listenNotifier.reset();
        m_listener.reset();
        // Only the lock holder binds this path, so removing it cannot hit another instance's socket.
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }

    void acceptHandOvers(std::function<void(const QByteArray&)> onMessage) override
    {
        m_onMessage = std::move(onMessage);
        if (m_listenNotifier)
            return;
        m_listenNotifier = std::make_unique<QSocketNotifier>(m_listener.get(), QSocketNotifier::Read);
        QObject::connect(m_listenNotifier.get(), &QSocketNotifier::activated, m_listenNotifier.get(),
                         [this] { acceptPending(); });
        // Senders may have connected before we listened: their connections wait in the backlog.
        acceptPending();
    }

private:
    struct Connection {
        FileDescriptor fd;
        QByteArray received;
        std::unique_ptr<QSocketNotifier> notifier;
        std::unique_ptr<QTimer> deadline;
    };

    void acceptPending()
    {
        for (;;) {
            FileDescriptor client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!client.isValid()) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    base::logDiagnostic(QStringLiteral("single instance: accept failed: %1").arg(errnoText(errno)));
                if (errno == EINTR)
                    continue;
                return;
            }
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
                base::logDiagnostic(QStringLiteral("single instance: cannot identify a hand-over sender: %1")
                                        .arg(errnoText(errno)));
                continue;
            }
            if (peer.uid != ::geteuid()) {
                base::logDiagnostic(QStringLiteral("single instance: refused a hand-over from user id %1 (pid %2)")
                                        .arg(peer.uid)
                                        .arg(peer.pid));
                continue;
            }
            addConnection(std::move(client));
        }
    }

    void addConnection(FileDescriptor client)
    {
        const int fd = client.get();
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(client);
        connection->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, connection->notifier.get(),
                         [this, fd] { readFrom(fd); });
        connection->deadline = std::make_unique<QTimer>();
        connection->deadline->setSingleShot(true);
        QObject::connect(connection->deadline.get(), &QTimer::timeout, connection->deadline.get(), [this, fd] {
            base::logDiagnostic(QStringLiteral("single instance: a hand-over sender did not finish in time"));
            m_connections.erase(fd);
        });
        connection->deadline->start(kReceiveLimitMs);
        m_connections[fd] = std::move(connection);
        readFrom(fd);
    }

    void readFrom(int fd)
    {
        const auto it = m_connections.find(fd);
        if (it == m_connections.end())
            return;
        Connection& connection = *it->second;
        char buffer[16384];
        for (;;) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count > 0) {
                connection.received.append(buffer, count);
                if (connection.received.size() > kMaxHandOverBytes) {
                    base::logDiagnostic(QStringLiteral("single instance: dropped a hand-over of more than %1 bytes")
                                            .arg(kMaxHandOverBytes));
                    m_connections.erase(it);
                    return;
                }
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (count < 0) {
                base::logDiagnostic(QStringLiteral("single instance: reading a hand-over failed: %1").arg(errnoText(errno)));
                m_connections.erase(it);
                return;
            }
            // The sender shut its side: the message is complete.
            const QByteArray message = std::move(connection.received);
            m_connections.erase(it);
            if (m_onMessage)
                m_onMessage(message);
            return;
        }
    }

    FileDescriptor m_lock;
    FileDescriptor m_listener;
    QString m_socketPath;
    std::function<void(const QByteArray&)> m_onMessage;
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    std::map<int, std::unique_ptr<Connection>> m_connections;
};

}  // namespace

std::unique_ptr<InstanceLock> tryLockInstance(const QString& name)
{
    const QString folder = runtimeFolder();
    const QString lockPath = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
    FileDescriptor lock(::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.isValid())
        throw base::FileSystemError::fromErrno(QStringLiteral("open instance lock"), lockPath, errno);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return nullptr;
        throw base::FileSystemError::fromErrno(QStringLiteral("lock instance"), lockPath, errno);
    }

    const QString path = socketPath(folder, name);
    const sockaddr_un address = socketAddress(path);
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.isValid())
        throw base::FileSystemError::fromErrno(QStringLiteral("create hand-over socket"), path, errno);
    // A socket left by an instance that died; we hold the lock, so it is nobody's.
    ::unlink(address.sun_path);
    const mode_t previousMask = ::umask(0077);
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(previousMask);
    if (bound != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("bind hand-over socket"), path, bindError);
    if (::listen(listener.get(), 16) != 0)
        throw base::FileSystemError::fromErrno(QStringLiteral("listen on hand-over socket"), path, errno);
    return std::make_unique<LinuxInstanceLock>(std::move(lock), std::move(listener), path);
}

HandOverResult sendHandOver(const QString& name, const QByteArray& message, std::chrono::milliseconds timeout)
{
    QString path;
    sockaddr_un address{};
    try {
        path = socketPath(runtimeFolder(), name);
        address = socketAddress(path);
    } catch (const base::Error& e) {
        base::logDiagnostic(QStringLiteral("single instance: %1").arg(e.message()));
        return HandOverResult::Failed;
    }
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isValid())
        return HandOverResult::Failed;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED)
            return HandOverResult::NoInstance;
        return HandOverResult::Failed;
    }
    if (!detail::sendAll(socket.get(), message.constData(), static_cast<std::size_t>(message.size())))
        return HandOverResult::Failed;
    ::shutdown(socket.get(), SHUT_WR);
    return HandOverResult::Delivered;
}

}  // namespace platform
