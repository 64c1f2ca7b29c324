#include "platform/single_instance.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::HandOverResult;
using testsupport::ManualLoop;

namespace {

// Every test gets a runtime folder of its own, as a user session would.
class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_previous = qgetenv("XDG_RUNTIME_DIR");
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        base::setDiagnosticSink([this](const QString& line) { diagnostics << line; });
    }
    void TearDown() override
    {
        base::setDiagnosticSink({});
        qputenv("XDG_RUNTIME_DIR", m_previous);
    }

    QString socketPath() const { return m_runtime.filePath(QString(kName) + ".socket"); }

    static constexpr const char* kName = "Varnoquin.Test.SingleInstance";
    ManualLoop loop;
    QTemporaryDir m_runtime;
    QStringList diagnostics;
    std::vector<QByteArray> received;

private:
    QByteArray m_previous;
};

}  // namespace

TEST_F(SingleInstanceTest, OneHolderPerName)
{
    auto first = platform::tryLockInstance(kName);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform::tryLockInstance(kName), nullptr);
    auto other = platform::tryLockInstance("Varnoquin.Other.SingleInstance");
    EXPECT_NE(other, nullptr);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u);

    first.reset();
    EXPECT_FALSE(QFile::exists(socketPath()));
    EXPECT_NE(platform::tryLockInstance(kName), nullptr);
}

TEST_F(SingleInstanceTest, HandOversArriveAlsoWhenSentBeforeAccepting)
{
    EXPECT_EQ(platform::sendHandOver(kName, "nobody", 1s), HandOverResult::NoInstance);

    auto lock = platform::tryLockInstance(kName);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(platform::sendHandOver(kName, "early", 1s), HandOverResult::Delivered);
    lock->acceptHandOvers([this](const QByteArray& message) { received.push_back(message); });
    ASSERT_TRUE(loop.runUntil([this] { return received.size() == 1; }));

    EXPECT_EQ(platform::sendHandOver(kName, QByteArray(), 1s), HandOverResult::Delivered);
    ASSERT_TRUE(loop.runUntil([this] { return received.size() == 2; }));
    const QByteArray large(100000, 'z');
    EXPECT_EQ(platform::sendHandOver(kName, large, 1s), HandOverResult::Delivered);
    ASSERT_TRUE(loop.runUntil([this] { return received.size() == 3; }));
    EXPECT_EQ(received, (std::vector<QByteArray>{"early", QByteArray(), large}));

    lock.reset();
    EXPECT_EQ(platform::sendHandOver(kName, "gone", 1s), HandOverResult::NoInstance);
}

TEST_F(SingleInstanceTest, ALeftoverSocketFileDoesNotBlockTheNextHolder)
{
    QFile stale(socketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    auto lock = platform::tryLockInstance(kName);
    ASSERT_NE(lock, nullptr);
    lock->acceptHandOvers([this](const QByteArray& message) { received.push_back(message); });
    EXPECT_EQ(platform::sendHandOver(kName, "after", 1s), HandOverResult::Delivered);
    EXPECT_TRUE(loop.runUntil([this] { return received.size() == 1; }));
}

TEST_F(SingleInstanceTest, DropsOversizedMessages)
{
    auto lock = platform::tryLockInstance(kName);
    ASSERT_NE(lock, nullptr);
    lock->acceptHandOvers([this](const QByteArray& message) { received.push_back(message); });
    // Sent from a thread: the receiver reads on this one.
    std::thread sender([] { platform::sendHandOver(kName, QByteArray(platform::kMaxHandOverBytes + 1, 'x'), 5s); });
    ASSERT_TRUE(loop.runUntil([this] { return diagnostics.join('\n').contains("dropped a hand-over"); }));
    sender.join();
    EXPECT_EQ(platform::sendHandOver(kName, "small", 1s), HandOverResult::Delivered);
    ASSERT_TRUE(loop.runUntil([this] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<QByteArray>{"small"}));
}

TEST_F(SingleInstanceTest, RefusesHandOversFromAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    auto lock = platform::tryLockInstance(kName);
    ASSERT_NE(lock, nullptr);
    lock->acceptHandOvers([this](const QByteArray& message) { received.push_back(message); });
    // Open the way on purpose, so that only the receiver's own check stands between.
    ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0755);
    ::chmod(QFile::encodeName(socketPath()).constData(), 0666);

    const QByteArray path = QFile::encodeName(socketPath());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        const char message[] = "VARNfrom another user";
        if (::send(fd, message, sizeof message - 1, MSG_NOSIGNAL) < 0)
            ::_exit(4);
        ::shutdown(fd, SHUT_WR);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not connect";

    ASSERT_TRUE(loop.runUntil([this] { return diagnostics.join('\n').contains("refused a hand-over from user id 65534"); }));
    EXPECT_EQ(platform::sendHandOver(kName, "own", 1s), HandOverResult::Delivered);
    ASSERT_TRUE(loop.runUntil([this] { return !received.empty(); }));
    EXPECT_EQ(received, (std::vector<QByteArray>{"own"}));
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderUsesAPrivateOneAndChecksIt)
{
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = QStringLiteral("/tmp/varnoquin-runtime-%1").arg(::geteuid());
    const QString name = QStringLiteral("Varnoquin.Test%1.SingleInstance").arg(::getpid());
    {
        auto lock = platform::tryLockInstance(name);
        ASSERT_NE(lock, nullptr);
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(fallback).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    QFile::remove(fallback + "/" + name + ".lock");

    // A folder others can enter is not ours to trust.
    ::chmod(QFile::encodeName(fallback).constData(), 0755);
    EXPECT_THROW(platform::tryLockInstance(name), base::FileSystemError);
    ::chmod(QFile::encodeName(fallback).constData(), 0700);
}
