// The real program on a real X server with a window manager, loading the stand-in
// application: one instance per edition, hand-over of open arguments, closing.
#include "host_process.h"
#include "support/x_server.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using hosttest::ProgramSandbox;
using hosttest::RunningProgram;
using hosttest::waitForLine;
using testsupport::waitFor;
using testsupport::XServer;

namespace {

class HostProgramX11 : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.isReady()) << "Xvfb with openbox did not start";
        candidate = sandbox.install();
    }

    std::unique_ptr<RunningProgram> start(const QString& program, const QStringList& arguments, const QString& log)
    {
        return std::make_unique<RunningProgram>(program, arguments, sandbox.environment(log, x.display()));
    }

    // The mapped top-level window of that exact title; the map may follow the show a little later.
    QString findWindow(const QString& title)
    {
        QString window;
        waitFor([&] {
            window = x.runClient(QStringLiteral("xdotool"),
                                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                  QLatin1Char('^') + title + QLatin1Char('$')})
                         .trimmed()
                         .section(QLatin1Char('\n'), 0, 0);
            return !window.isEmpty();
        });
        return window;
    }

    // Closes the window the way a user does: Alt+F4 to the window manager, until
    // `closed` holds. A key sent before the window manager has given the window
    // the focus is lost, so it is sent again (a busy machine can be that slow).
    void closeAsUser(const QString& window, const std::function<bool()>& closed)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            x.runClient(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
            x.runClient(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
            if (waitFor(closed, std::chrono::seconds(3)))
                return;
        }
    }

    XServer x{XServer::WindowManager::Openbox, QStringLiteral("1600x1000")};
    ProgramSandbox sandbox;
    QString candidate;
};

}  // namespace

TEST_F(HostProgramX11, ASecondStartHandsOverItsArgumentAndEnds)
{
    auto first = start(candidate, {QStringLiteral("first.varnoquin-session")}, "first");
    ASSERT_TRUE(waitForLine(sandbox.logPath("first"), "shown")) << first->standardError().toStdString();
    const QStringList startLines = hosttest::readLines(sandbox.logPath("first"));
    EXPECT_TRUE(startLines.contains("start 1 [first.varnoquin-session]"));
    EXPECT_TRUE(startLines.contains("title Varnoquin"));
    EXPECT_FALSE(findWindow("Varnoquin").isEmpty());

    // Each later start ends with 0 and its first argument (only) reaches the running one.
    const struct {
        QStringList arguments;
        QString received;
    } cases[] = {
        {{"/home/user/exam.varnoquin-session", "dropped"}, "\"/home/user/exam.varnoquin-session\""},
        {{}, "\"\""},
        {{"x", "--self-check"}, "\"x\""},
        {{"--watchdog", "1"}, "\"--watchdog\""},
        {{QString::fromUtf8("varnoquin://join/\xe8\x80\x83\xe8\xaf\x95")},
         QString::fromUtf8("\"varnoquin://join/\xe8\x80\x83\xe8\xaf\x95\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        RunningProgram second(candidate, c.arguments, sandbox.environment("second", x.display()));
        EXPECT_EQ(second.waitForExit(), 0) << second.standardError().toStdString();
        EXPECT_TRUE(waitForLine(sandbox.logPath("first"), "call openArgument " + c.received));
    }
    // No later start ever ran the application itself.
    EXPECT_TRUE(hosttest::readLines(sandbox.logPath("second")).isEmpty());
    EXPECT_TRUE(first->isRunning());
}

TEST_F(HostProgramX11, EditionsRunSideBySideAndSelfCheckRunsHidden)
{
    auto candidateRun = start(candidate, {}, "candidate");
    ASSERT_TRUE(waitForLine(sandbox.logPath("candidate"), "shown")) << candidateRun->standardError().toStdString();

    // "Examiner" in the path makes the other edition, with its own lock and title.
    auto examinerRun = start(sandbox.install("Examiner"), {"exam-arg"}, "examiner");
    ASSERT_TRUE(waitForLine(sandbox.logPath("examiner"), "shown")) << examinerRun->standardError().toStdString();
    EXPECT_TRUE(hosttest::readLines(sandbox.logPath("examiner")).contains("title Varnoquin Examiner"));
    for (const char* name : {"Varnoquin.Candidate.SingleInstance", "Varnoquin.Examiner.SingleInstance"}) {
        EXPECT_TRUE(QFile::exists(sandbox.runtimeDir() + "/" + name + ".lock")) << name;
        EXPECT_TRUE(QFile::exists(sandbox.runtimeDir() + "/" + name + ".socket")) << name;
    }
    EXPECT_FALSE(findWindow("Varnoquin Examiner").isEmpty());

    // Lower case does not count: this is the candidate edition, which hands over.
    RunningProgram lowerCase(sandbox.install("examiner"), {"to-candidate"}, sandbox.environment("lower", x.display()));
    EXPECT_EQ(lowerCase.waitForExit(), 0);
    EXPECT_TRUE(waitForLine(sandbox.logPath("candidate"), "call openArgument \"to-candidate\""));

    // A self-check run takes no lock and is never shown; the stand-in quits it.
    RunningProgram selfCheck(candidate, {"--self-check"}, sandbox.environment("selfcheck", x.display()));
    EXPECT_EQ(selfCheck.waitForExit(), 0) << selfCheck.standardError().toStdString();
    const QStringList selfCheckLines = hosttest::readLines(sandbox.logPath("selfcheck"));
    EXPECT_TRUE(selfCheckLines.contains("title Varnoquin Self Check"));
    EXPECT_TRUE(selfCheckLines.contains("visible 0"));
    EXPECT_FALSE(selfCheckLines.contains("shown"));

    EXPECT_TRUE(candidateRun->isRunning());
    EXPECT_TRUE(examinerRun->isRunning());
    EXPECT_FALSE(hosttest::readLines(sandbox.logPath("examiner")).join('\n').contains("openArgument"));
}

TEST_F(HostProgramX11, ClosingWithoutConfirmCloseEndsTheProgram)
{
    auto run = start(candidate, {}, "app");
    ASSERT_TRUE(waitForLine(sandbox.logPath("app"), "shown")) << run->standardError().toStdString();
    const QString window = findWindow("Varnoquin");
    ASSERT_FALSE(window.isEmpty());
    closeAsUser(window, [&] { return !run->isRunning(); });
    EXPECT_EQ(run->waitForExit(), 0);
    EXPECT_FALSE(hosttest::readLines(sandbox.logPath("app")).join('\n').contains("closeRequested"));

    // The lock went with the process: the next start is the main instance again.
    auto next = start(candidate, {"again"}, "next");
    EXPECT_TRUE(waitForLine(sandbox.logPath("next"), "shown"));
}

TEST_F(HostProgramX11, AfterConfirmCloseTheApplicationDecides)
{
    auto environment = sandbox.environment("app", x.display());
    environment.insert("VQ_TEST_APP_CONFIRM_CLOSE", "1");
    RunningProgram run(candidate, {}, environment);
    ASSERT_TRUE(waitForLine(sandbox.logPath("app"), "shown")) << run.standardError().toStdString();
    const QString window = findWindow("Varnoquin");
    ASSERT_FALSE(window.isEmpty());

    closeAsUser(window, [&] {
        return hosttest::readLines(sandbox.logPath("app")).contains(QStringLiteral("call closeRequested null"));
    });
    EXPECT_TRUE(waitForLine(sandbox.logPath("app"), "call closeRequested null"));
    EXPECT_TRUE(run.isRunning());
    EXPECT_EQ(findWindow("Varnoquin"), window);

    // The stand-in answers this hand-over with "quit": the window closes and the program ends.
    RunningProgram second(candidate, {"quit-now"}, sandbox.environment("second", x.display()));
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_EQ(run.waitForExit(), 0) << run.standardError().toStdString();
}
