// The real program as watchdog over real processes: what it records when the watched
// process dies, when it starts the program again, and how the guard starts and stops it.
#include "host/watchdog.h"

#include "host_process.h"
#include "support/file_mode.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;
using hosttest::ProgramSandbox;
using hosttest::RunningProgram;
using hosttest::waitFor;
using hosttest::waitForLine;

namespace {

// A process started without QProcess, so that nobody reaps it before the test says so:
// the watchdog reads the end status of a process that has not been reaped yet.
pid_t spawnRaw(const QStringList& argv, const QProcessEnvironment& environment)
{
    std::vector<QByteArray> storage;
    for (const QString& argument : argv)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char*> arguments;
    for (QByteArray& argument : storage)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    std::vector<QByteArray> environmentStorage;
    for (const QString& entry : environment.toStringList())
        environmentStorage.push_back(entry.toLocal8Bit());
    std::vector<char*> environmentEntries;
    for (QByteArray& entry : environmentStorage)
        environmentEntries.push_back(entry.data());
    environmentEntries.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, arguments[0], nullptr, nullptr, arguments.data(), environmentEntries.data()) != 0)
        return 0;
    return pid;
}

void killAndReap(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Every process whose executable is `program` (a relaunch shows up here from its fork on).
QList<pid_t> processesOf(const QString& program)
{
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (isPid && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == program)
            found.append(pid);
    }
    return found;
}

// The values that the stand-in application logged as "<tag> <value>".
QStringList loggedValues(const QString& log, const QString& tag)
{
    QStringList values;
    for (const QString& line : hosttest::readLines(log))
        if (line.startsWith(tag + QLatin1Char(' ')))
            values.append(line.mid(tag.size() + 1));
    return values;
}

class WatchdogProcess : public testing::Test {
protected:
    void SetUp() override
    {
        // Orphans (the watchdog once its parent died, the program it starts) come to this
        // process, which can then wait for them and clean up.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Blanks in both paths: nothing may split them.
        program = sandbox.install(QStringLiteral("Program Files"));
        markerDir = sandbox.root() + QStringLiteral("/run folder");
        ASSERT_TRUE(QDir().mkpath(markerDir));
        log = sandbox.logPath(QStringLiteral("app"));
    }

    void TearDown() override
    {
        for (pid_t pid : processesOf(program))
            killAndReap(pid);
    }

    QString recordPath() const { return markerDir + QStringLiteral("/watchdog.json"); }

    QByteArray record() const
    {
        QFile file(recordPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The program started again by a watchdog: its start line, then its pid.
    pid_t waitForRelaunch()
    {
        if (!waitForLine(log, QStringLiteral("start 0 []"), 30s))
            return 0;
        waitFor([&] { return !loggedValues(log, QStringLiteral("pid")).isEmpty(); });
        return loggedValues(log, QStringLiteral("pid")).last().toInt();
    }

    ProgramSandbox sandbox;
    QString program;
    QString markerDir;
    QString log;
};

}  // namespace

TEST(WatchdogRecord, IsOneLineInItsFixedForm)
{
    const QDateTime endedAt(QDate(2026, 3, 1), QTime(9, 15, 0), QTimeZone(3600));
    EXPECT_EQ(host::watchdogRecordLine(endedAt, 137, 4242),
              "{\"endedAt\":\"2026-03-01T08:15:00Z\",\"exitCode\":137,\"pid\":4242}\n");
}

TEST_F(WatchdogProcess, RecordsAnUncleanEndAndStartsTheProgramAgain)
{
    enum class Marker { None, File, Directory, FolderRemoved };
    const struct {
        const char* name;
        Marker marker;
        bool recorded;
    } cases[] = {
        {"no marker", Marker::None, true},
        {"clean-exit file", Marker::File, false},
        {"clean-exit is a directory", Marker::Directory, true},
        {"marker folder removed", Marker::FolderRemoved, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(log);
        QDir(markerDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(markerDir));
        // A record of an earlier end is replaced.
        QFile earlier(recordPath());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("{\"earlier\":true, \"padding\":\"........................................\"}\n");
        earlier.close();
        if (c.marker == Marker::File) {
            QFile marker(markerDir + QStringLiteral("/clean-exit"));
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        } else if (c.marker == Marker::Directory) {
            ASSERT_TRUE(QDir().mkpath(markerDir + QStringLiteral("/clean-exit")));
        }

        const pid_t watched = spawnRaw({QStringLiteral("/bin/sleep"), QStringLiteral("1000")}, sandbox.environment("app"));
        ASSERT_GT(watched, 0);
        RunningProgram watchdog(program, {QStringLiteral("--watchdog"), QString::number(watched), markerDir},
                                sandbox.environment("app"));
        // The watchdog waits until the watched process ends.
        EXPECT_FALSE(watchdog.process().waitForFinished(300));
        if (c.marker == Marker::FolderRemoved)
            QDir(markerDir).removeRecursively();
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        ::kill(watched, SIGKILL);
        EXPECT_EQ(watchdog.waitForExit(), 0) << watchdog.standardError().toStdString();
        ::waitpid(watched, nullptr, 0);

        if (c.recorded) {
            const QByteArray line = record();
            const QRegularExpression form(QString::fromLatin1(
                R"re(^\{"endedAt":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)","exitCode":137,"pid":(\d+)\}\n$)re"));
            const QRegularExpressionMatch match = form.match(QString::fromLatin1(line));
            ASSERT_TRUE(match.hasMatch()) << line.toStdString();
            EXPECT_EQ(match.captured(2).toInt(), watched);
            EXPECT_EQ(testsupport::fileMode(recordPath()), 0600);  // it lies in the run folder
            const QDateTime endedAt = QDateTime::fromString(match.captured(1), Qt::ISODate);
            EXPECT_GE(endedAt, before);
            EXPECT_LE(endedAt, QDateTime::currentDateTimeUtc());
            const pid_t relaunched = waitForRelaunch();
            EXPECT_GT(relaunched, 0) << hosttest::readLines(log).join('\n').toStdString();
            killAndReap(relaunched);
        } else {
            if (c.marker == Marker::File)
                EXPECT_TRUE(record().startsWith("{\"earlier\":true")) << record().toStdString();
            else
                EXPECT_FALSE(QFile::exists(recordPath()));
            // A relaunch is forked before the watchdog ends, so it would be visible by now.
            EXPECT_TRUE(processesOf(program).isEmpty());
            EXPECT_FALSE(QFile::exists(log));
        }
    }
}

TEST_F(WatchdogProcess, AProcessThatDoesNotExistEndsTheWatchdogAtOnce)
{
    const pid_t gone = spawnRaw({QStringLiteral("/bin/true")}, sandbox.environment("app"));
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    for (const QString& pid : {QString::number(gone), QStringLiteral("0"), QStringLiteral("99999999999")}) {
        RunningProgram watchdog(program, {QStringLiteral("--watchdog"), pid, markerDir}, sandbox.environment("app"));
        EXPECT_EQ(watchdog.waitForExit(), 1) << pid.toStdString();
    }
    EXPECT_FALSE(QFile::exists(recordPath()));
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(WatchdogProcess, TheGuardStartsOneWatchdogThatRestartsAKilledProgram)
{
    const pid_t main = spawnRaw({program, QStringLiteral("--watch=") + markerDir}, sandbox.environment("app"));
    ASSERT_GT(main, 0);
    ASSERT_TRUE(waitForLine(log, [](const QString& line) { return line.startsWith("watchdogAlive "); }))
        << hosttest::readLines(log).join('\n').toStdString();
    const QStringList started = loggedValues(log, QStringLiteral("first watchdog"));
    const QStringList again = loggedValues(log, QStringLiteral("second watchdog"));
    ASSERT_EQ(started.size(), 1);
    ASSERT_EQ(again, started);  // the running watchdog is kept
    EXPECT_EQ(loggedValues(log, QStringLiteral("watchdogAlive")), QStringList{"true"});
    const pid_t watchdog = started.first().toInt();
    ASSERT_GT(watchdog, 0);
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(watchdog)), program);

    ::kill(main, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !record().isEmpty(); }, 30s));
    EXPECT_TRUE(record().contains(",\"exitCode\":137,\"pid\":" + QByteArray::number(main) + "}\n")) << record().toStdString();
    ::waitpid(main, nullptr, 0);
    // The program comes back as an ordinary start, the main instance now.
    const pid_t relaunched = waitForRelaunch();
    ASSERT_GT(relaunched, 0);
    EXPECT_TRUE(waitForLine(log, QStringLiteral("ready")));
    killAndReap(relaunched);
}

TEST_F(WatchdogProcess, AStoppedWatchdogIsGoneAndRestartsNothing)
{
    RunningProgram main(program, {QStringLiteral("--watch=") + markerDir}, sandbox.environment("app"));
    ASSERT_TRUE(waitForLine(log, [](const QString& line) { return line.startsWith("watchdogAlive "); }));
    const pid_t watchdog = loggedValues(log, QStringLiteral("first watchdog")).value(0).toInt();
    ASSERT_GT(watchdog, 0);

    RunningProgram second(program, {QStringLiteral("stop-watchdog")}, sandbox.environment("app"));
    EXPECT_EQ(second.waitForExit(), 0);
    ASSERT_TRUE(waitForLine(log, QStringLiteral("watchdogAlive false")))
        << hosttest::readLines(log).join('\n').toStdString();
    EXPECT_EQ(loggedValues(log, QStringLiteral("stopWatchdog")), QStringList{"null"});
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(watchdog)));  // ended and reaped

    main.process().kill();
    EXPECT_EQ(main.waitForExit(), -1);
    EXPECT_FALSE(QFile::exists(recordPath()));
    EXPECT_TRUE(processesOf(program).isEmpty());
}
