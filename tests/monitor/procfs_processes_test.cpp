#include "monitor/desktop_probe.h"
#include "monitor/process_probe.h"
#include "platform/desktop_api.h"
#include "platform/linux/procfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace monitor;

namespace {

// Real children of the test, run from copies of a small program under chosen names.
class ProcfsProcesses : public testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("DISPLAY");
        ASSERT_TRUE(m_folder.isValid());
        m_api = platform::createDesktopApi();
    }

    void TearDown() override
    {
        for (auto& child : m_children) {
            child->kill();
            child->waitForFinished(5000);
        }
    }

    QString copyOfSleep(const QString& name)
    {
        const QString path = m_folder.filePath(name);
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QProcess& start(const QString& program, const QStringList& arguments)
    {
        m_children.push_back(std::make_unique<QProcess>());
        QProcess& child = *m_children.back();
        child.start(program, arguments);
        EXPECT_TRUE(child.waitForStarted(5000)) << program.toStdString();
        return child;
    }

    static const ProcessInfo* find(const std::vector<ProcessInfo>& processes, qint64 pid)
    {
        for (const ProcessInfo& process : processes) {
            if (process.pid == static_cast<std::uint32_t>(pid))
                return &process;
        }
        return nullptr;
    }

    // Waits (really) until the child's executable is `path`: exec takes a moment.
    static bool waitForExe(qint64 pid, const QString& path)
    {
        for (int i = 0; i < 500; ++i) {
            if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == path)
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<platform::DesktopApi> m_api;
    std::vector<std::unique_ptr<QProcess>> m_children;
};

}  // namespace

TEST_F(ProcfsProcesses, CataloguedProgramKeepsItsNameAfterItsFileIsDeleted)
{
    const QString path = copyOfSleep(QStringLiteral("discord"));
    const qint64 pid = start(path, {QStringLiteral("60")}).processId();
    {
        DesktopProbe probe(*m_api);
        const std::vector<ProcessInfo> processes = enumerateProcesses(probe);
        const ProcessInfo* child = find(processes, pid);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->name, QStringLiteral("discord.exe"));
        EXPECT_EQ(child->path, path);
        EXPECT_EQ(child->ppid, static_cast<std::uint32_t>(::getpid()));
        EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                                   [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; }));
        const ProcessInfo* self = find(processes, ::getpid());
        ASSERT_TRUE(self);
        EXPECT_EQ(self->path, QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    }
    ASSERT_TRUE(QFile::remove(path));
    DesktopProbe fresh(*m_api);
    const std::vector<ProcessInfo> listed = enumerateProcesses(fresh);
    const ProcessInfo* child = find(listed, pid);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->name, QStringLiteral("discord.exe"));
    EXPECT_EQ(child->path, path);
}

TEST_F(ProcfsProcesses, ParentIsReadPastParenthesesInTheName)
{
    const QString path = copyOfSleep(QStringLiteral("a) (b"));
    const qint64 pid = start(path, {QStringLiteral("60")}).processId();
    DesktopProbe probe(*m_api);
    const std::vector<ProcessInfo> processes = enumerateProcesses(probe);
    const ProcessInfo* child = find(processes, pid);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->name, QStringLiteral("a) (b"));
    EXPECT_EQ(child->ppid, static_cast<std::uint32_t>(::getpid()));
}

TEST_F(ProcfsProcesses, ProcessThatExecutesAnotherProgramIsListedAsTheNewOne)
{
    const QString path = copyOfSleep(QStringLiteral("discord"));
    QProcess& shell = start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line; exec \"$0\" 60"), path});
    DesktopProbe probe(*m_api);
    const QString shellPath = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(shell.processId()));
    const std::vector<ProcessInfo> first = enumerateProcesses(probe);
    const ProcessInfo* before = find(first, shell.processId());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->path, shellPath);
    EXPECT_EQ(before->name, QFileInfo(shellPath).fileName());

    shell.write("go\n");
    shell.waitForBytesWritten(5000);
    ASSERT_TRUE(waitForExe(shell.processId(), path));
    const std::vector<ProcessInfo> second = enumerateProcesses(probe);
    const ProcessInfo* after = find(second, shell.processId());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->name, QStringLiteral("discord.exe"));
    EXPECT_EQ(after->path, path);
}

TEST(Procfs, ParentFromStat)
{
    EXPECT_EQ(platform::parentFromStat("42 (a) (b) S 7 42 42 0 -1"), 7u);
    EXPECT_EQ(platform::parentFromStat("42 (x) R 1 1"), 1u);
    EXPECT_EQ(platform::parentFromStat("42 (x"), std::nullopt);
    EXPECT_EQ(platform::parentFromStat("42 (x) S"), std::nullopt);
    EXPECT_EQ(platform::parentFromStat("42 (x)  S \t9 1"), 9u);
    EXPECT_EQ(platform::parentFromStat("42 (x) S 9x 1"), std::nullopt);
    EXPECT_EQ(platform::parentFromStat("42 (x) S 4294967296 1"), std::nullopt);
}

// Kernel threads and other users' processes have no readable program: they go by the kernel's
// short name, the same one their comm file holds, with the parent their stat names.
TEST(Procfs, ProcessesWithoutAReadableProgramGoByTheirShortName)
{
    platform::ProcfsReader reader;
    int checked = 0;
    for (const platform::ProcfsProcess& process : reader.read()) {
        const QString folder = QStringLiteral("/proc/%1/").arg(process.pid);
        if (!QFile::symLinkTarget(folder + QStringLiteral("exe")).isEmpty())
            continue;
        QFile comm(folder + QStringLiteral("comm"));
        QFile stat(folder + QStringLiteral("stat"));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;  // ended meanwhile
        EXPECT_EQ(process.exeName, QString::fromUtf8(comm.readAll().chopped(1))) << process.pid;
        EXPECT_EQ(platform::parentFromStat(stat.readAll()), process.ppid) << process.pid;
        ++checked;
    }
    if (checked == 0)
        GTEST_SKIP() << "no process without a readable program here (no kernel threads in view)";
}
