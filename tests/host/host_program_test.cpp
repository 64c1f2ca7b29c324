// The real program without a display: the starts that end before any window exists.
#include "host_process.h"

#include <QFile>

#include <gtest/gtest.h>

using hosttest::ProgramSandbox;
using hosttest::RunningProgram;

TEST(HostProgram, ALibraryThatCannotBeLoadedEndsTheStartWithItsReason)
{
    ProgramSandbox sandbox;
    const QString program = sandbox.install(QString(), false);
    const QString library = sandbox.root() + "/data/libvarnoquin-app.so";

    RunningProgram missing(program, {}, sandbox.environment("app"));
    EXPECT_EQ(missing.waitForExit(), 1);
    const QString missingError = missing.standardError();
    EXPECT_TRUE(missingError.contains("cannot load " + library)) << missingError.toStdString();
    EXPECT_TRUE(missingError.contains("No such file or directory")) << missingError.toStdString();

    QFile broken(library);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    RunningProgram garbage(program, {}, sandbox.environment("app"));
    EXPECT_EQ(garbage.waitForExit(), 1);
    EXPECT_TRUE(garbage.standardError().contains("cannot load " + library));

    // A real library without the entry function.
    QFile::remove(library);
    ASSERT_TRUE(QFile::link("/lib/x86_64-linux-gnu/libz.so.1", library));
    RunningProgram noEntry(program, {}, sandbox.environment("app"));
    EXPECT_EQ(noEntry.waitForExit(), 1);
    EXPECT_TRUE(noEntry.standardError().contains("varnoquin_app_main")) << noEntry.standardError().toStdString();
}

TEST(HostProgram, RunsOffScreenAndEndsWhenTheApplicationQuits)
{
    ProgramSandbox sandbox;
    const QString program = sandbox.install();
    RunningProgram first(program, {"--self-check", "more"}, sandbox.environment("app"));
    EXPECT_EQ(first.waitForExit(), 0) << first.standardError().toStdString();
    EXPECT_TRUE(hosttest::readLines(sandbox.logPath("app")).contains("start 2 [--self-check|more]"));
}

TEST(HostProgram, TheExamLinkLeavesItsCommandLineOnceRead)
{
    ProgramSandbox sandbox;
    const QString program = sandbox.install();
    const QString link = QStringLiteral("varnoquin://join/eyJ0b2tlbiI6InNlY3JldC13cml0ZS10b2tlbiJ9");
    RunningProgram running(program, {link}, sandbox.environment("app"));
    // The application got the link...
    ASSERT_TRUE(hosttest::waitForLine(sandbox.logPath("app"), "start 1 [" + link + "]"))
        << running.standardError().toStdString();
    // ...and nobody else on the machine can read it from the process.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(running.process().processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    EXPECT_TRUE(shown.startsWith(program.toUtf8() + '\0')) << shown.toStdString();
    EXPECT_FALSE(shown.contains("varnoquin://")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("eyJ0b2tlbi")) << shown.toStdString();
}
