#include "platform/process_job.h"

#include "base/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using platform::OwnedProcessJob;
using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Ended: no longer listed, or only a zombie waiting for whoever reaps it.
bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// Once the child runs the program itself, not the copy of this process that exec replaces.
bool runsProgram(qint64 pid, const QString& program)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == QFileInfo(program).canonicalFilePath();
}

void startPrepared(QProcess& process, const QString& program, const QStringList& arguments)
{
    platform::prepareJobProcess(process);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return runsProgram(process.processId(), program); }));
}

const QString kSleep = QStringLiteral("/bin/sleep");

}  // namespace

TEST(OwnedProcessJob, ChildInheritsNoDescriptorAndLeadsItsGroup)
{
    // A descriptor of ours that exec would pass on if nothing stopped it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    QProcess child;
    startPrepared(child, kSleep, {QStringLiteral("300")});
    ::close(leaked);

    const QStringList descriptors = QDir(QStringLiteral("/proc/%1/fd").arg(child.processId()))
                                        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System, QDir::Name);
    EXPECT_EQ(descriptors, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(::getpgid(static_cast<pid_t>(child.processId())), child.processId());

    OwnedProcessJob job;
    job.attachToJob(child.processId());
    job.closeJob();
    EXPECT_TRUE(child.waitForFinished(30000));
}

TEST(OwnedProcessJob, ClosingEndsTheProcessAndWhatItStarted)
{
    QProcess child;
    startPrepared(child, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 300 & echo $!; wait")});
    ASSERT_TRUE(waitFor([&] { return child.canReadLine() || child.waitForReadyRead(10); }));
    const qint64 grandchild = child.readLine().trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);

    OwnedProcessJob job;
    EXPECT_FALSE(job.hasJob());
    job.attachToJob(child.processId());
    EXPECT_TRUE(job.hasJob());
    job.closeJob();
    EXPECT_FALSE(job.hasJob());
    EXPECT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(waitFor([&] { return hasEnded(grandchild); }));
    job.closeJob();  // a second close does nothing
    EXPECT_FALSE(job.hasJob());
}

TEST(OwnedProcessJob, RefusesProcessesItCannotOwn)
{
    QProcess unprepared;  // stays in our own process group
    unprepared.start(kSleep, {QStringLiteral("300")});
    ASSERT_TRUE(unprepared.waitForStarted(10000));

    OwnedProcessJob job;
    for (const qint64 pid : {qint64(0), qint64(1), unprepared.processId(), qint64(::getpid())}) {
        SCOPED_TRACE(pid);
        try {
            job.attachToJob(pid);
            ADD_FAILURE() << "attached";
        } catch (const base::StateError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Could not attach owned model process"));
        }
    }
    // The job exists until it is closed, and closing it touches nobody else.
    EXPECT_TRUE(job.hasJob());
    job.closeJob();
    EXPECT_EQ(unprepared.state(), QProcess::Running);
    unprepared.kill();
    unprepared.waitForFinished(30000);
}

TEST(OwnedProcessJob, ChildrenEndWhenTheOwnerIsKilled)
{
    QProcess owner;
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start(QStringLiteral(VQ_TOOLS_DIR "/owned-job-parent"), {kSleep, QStringLiteral("300")});
    ASSERT_TRUE(owner.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return owner.canReadLine() || owner.waitForReadyRead(10); }));
    const QByteArray line = owner.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("child ")) << line.toStdString();
    const qint64 child = line.mid(6).toLongLong();
    ASSERT_FALSE(hasEnded(child));

    ::kill(static_cast<pid_t>(owner.processId()), SIGKILL);  // no clean-up of any kind
    EXPECT_TRUE(owner.waitForFinished(30000));
    EXPECT_TRUE(waitFor([&] { return hasEnded(child); }));
}
