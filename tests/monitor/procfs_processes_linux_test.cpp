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

#include <algorithm>
#include <optional>

#include <sys/wait.h>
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
        EXPECT_TRUE(child.waitForStarted(60000)) << program.toStdString();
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

// A process without a readable program goes by the kernel's short name, with the parent its stat
// names: here a child that ended and was not waited for yet, and the kernel's thread starter
// where this view of /proc has it.
TEST(Procfs, ProcessesWithoutAReadableProgramGoByTheirShortName)
{
    const auto textOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    };
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    // Waits (really) until the child has ended; it stays listed until it is waited for.
    const QString statPath = QStringLiteral("/proc/%1/stat").arg(ended);
    for (int i = 0; i < 500 && !textOf(statPath).contains(QStringLiteral(") Z ")); ++i)
        QThread::msleep(10);

    struct Case {
        std::uint32_t pid;
        QString name;
        std::uint32_t ppid;
    };
    std::vector<Case> cases = {
        {static_cast<std::uint32_t>(ended), textOf(QStringLiteral("/proc/self/comm")), static_cast<std::uint32_t>(::getpid())}};
    if (textOf(QStringLiteral("/proc/2/comm")) == QStringLiteral("kthreadd"))
        cases.push_back({2, QStringLiteral("kthreadd"), 0});
    const std::vector<platform::ProcfsProcess> processes = platform::ProcfsReader().read();
    ::waitpid(ended, nullptr, 0);
    for (const Case& row : cases) {
        const auto found = std::find_if(processes.begin(), processes.end(),
                                        [&](const platform::ProcfsProcess& p) { return p.pid == row.pid; });
        ASSERT_NE(found, processes.end()) << row.pid;
        EXPECT_EQ(found->exeName, row.name) << row.pid;
        EXPECT_EQ(found->ppid, row.ppid) << row.pid;
    }
}

// Parents from process handles and parents from each process's stat make the same table, with
// the kernel's threads named alike, for the processes that stood still across the readings
// (tests running alongside start, execute and end programs all the while).
TEST(Procfs, ParentsFromHandlesMatchTheStatFiles)
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(5000));
    const auto childPid = static_cast<std::uint32_t>(child.processId());
    using Source = platform::ProcfsReader::ParentSource;
    const std::vector<platform::ProcfsProcess> before = platform::ProcfsReader("/proc", Source::Stat).read();
    const std::vector<platform::ProcfsProcess> fromHandles = platform::ProcfsReader().read();
    const std::vector<platform::ProcfsProcess> after = platform::ProcfsReader("/proc", Source::Stat).read();
    child.kill();
    child.waitForFinished(5000);
    const auto find = [](const std::vector<platform::ProcfsProcess>& table, std::uint32_t pid) {
        const auto found = std::find_if(table.begin(), table.end(),
                                        [&](const platform::ProcfsProcess& p) { return p.pid == pid; });
        return found != table.end() ? std::optional<platform::ProcfsProcess>(*found) : std::nullopt;
    };
    std::size_t compared = 0;
    bool sawChild = false;
    for (const platform::ProcfsProcess& process : fromHandles) {
        const std::optional<platform::ProcfsProcess> first = find(before, process.pid);
        const std::optional<platform::ProcfsProcess> last = find(after, process.pid);
        if (!first || !last || first->ppid != last->ppid || first->exeName != last->exeName)
            continue;
        ++compared;
        EXPECT_EQ(process.ppid, first->ppid) << process.pid;
        // A kernel worker's name carries the work queue it serves at the moment.
        if (!process.exeName.startsWith(QStringLiteral("kworker/"))) {
            EXPECT_EQ(process.exeName, first->exeName) << process.pid;
        }
        if (process.pid == childPid) {
            sawChild = true;
            EXPECT_EQ(process.ppid, static_cast<std::uint32_t>(::getpid()));
            EXPECT_EQ(process.exeName, QStringLiteral("sleep"));
        }
    }
    EXPECT_TRUE(sawChild);
    EXPECT_GT(compared, 2u);
}
