// Sessions that end without their end, in the built program on a private
// desktop: the program is killed with SIGKILL at chosen points of a session,
// started again (by its watchdog, or by the candidate), and what the examiner
// then gets must hold every record the run had written.
#include "e2e/candidate_road.h"
#include "support/file_mode.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using base::Json;
using namespace std::chrono_literals;

namespace {

const QString kNoticeTitle = QStringLiteral("Evidence from an earlier session has been packaged");
const QString kSubmitted = QStringLiteral("Submitted to your examiner.");
const QString kSubmitFailed =
    QStringLiteral("Automatic submission did not succeed; submit it as instructed by your examiner.");

QStringList kindsOf(const Json& events)
{
    QStringList kinds;
    for (const Json& record : events)
        kinds.append(QString::fromStdString(record.value("kind", std::string())));
    return kinds;
}

// The package's log begins with every record that was whole on the disk
// before the kill, unchanged.
void expectHoldsEveryRecord(const Json& events, const std::vector<Json>& before)
{
    ASSERT_TRUE(events.is_array());
    ASSERT_GE(events.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(events[i], before[i]) << "record " << i;
}

// The last record is the recovery's, chained after the run's own.
void expectRecoveredLast(const Json& events, const char* reason)
{
    ASSERT_TRUE(events.is_array() && !events.empty());
    const Json& last = events.back();
    EXPECT_EQ(last["kind"], "recovered");
    EXPECT_EQ(last["reason"], reason);
    EXPECT_EQ(last["logIntact"], true);
    EXPECT_EQ(last["seq"], events.size() - 1);
}

class InterruptedRun : public e2e::CandidateRoad {
protected:
    QString pendingReports() const { return program.dataRoot() + QStringLiteral("/candidate/pending-reports.json"); }

    // SIGKILL to every instance of this data folder; done once they are gone.
    void killInstances()
    {
        for (qint64 pid : program.instances())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_TRUE(e2e::waitFor([&] { return program.instances().empty(); }, 20s));
    }

    // The watchdog's own restart: a new instance that the test did not start.
    void waitForTheWatchdogsRestart(qint64 killed)
    {
        ASSERT_TRUE(e2e::waitFor(
            [&] {
                const std::vector<qint64> running = program.instances();
                return running.size() == 1 && running.front() != killed;
            },
            30s));
        EXPECT_TRUE(program.watchdogs().empty());
    }

    // The recovery notice lists the one package by its path; answers it.
    QString noticedPackage()
    {
        EXPECT_TRUE(ui.wait(kNoticeTitle, QStringLiteral("-"), 60s)) << ui.lastError().toStdString();
        const std::optional<QString> path = ui.findName(program.outputDir() + QLatin1Char('/'));
        EXPECT_TRUE(path.has_value()) << ui.lastError().toStdString();
        EXPECT_EQ(program.packages(), QStringList{path.value_or(QString())});
        return path.value_or(QString());
    }

    // OK closes the notice once no upload is under way any more.
    void closeNotice()
    {
        ASSERT_TRUE(e2e::waitFor(
            [&] { return ui.states(QStringLiteral("OK"), QStringLiteral("push button")).contains(QStringLiteral("enabled")); },
            60s));
        ASSERT_TRUE(ui.press(QStringLiteral("OK"), QStringLiteral("push button"))) << ui.lastError().toStdString();
        EXPECT_TRUE(ui.gone(kNoticeTitle)) << ui.lastError().toStdString();
    }

    // A later start that finds nothing to recover: with an exam link it opens
    // the join screen, which only follows a recovery notice once that is
    // closed, so the join form showing means no notice came.
    void expectNothingLeftToRecover()
    {
        program.stopAll();
        program.start({link(QStringLiteral("after-recovery"), 5)}, QStringLiteral("later"));
        ASSERT_TRUE(ui.wait(QStringLiteral("Begin"), QStringLiteral("push button"), 30s)) << ui.lastError().toStdString();
        EXPECT_FALSE(ui.findName(kNoticeTitle, 0s).has_value());
        EXPECT_TRUE(program.runFolders().isEmpty());
        EXPECT_EQ(program.packages().size(), 1);
    }

    // The reopened-run report among what a relay recorded.
    std::optional<Json> reopenedReport(const e2e::TestRelay& at, const QString& sessionId, const Json& report)
    {
        const Json relayed = examiner.relayReport(at.recordFolder(), sessionId, kToken, std::nullopt);
        EXPECT_TRUE(relayed.is_object()) << examiner.error().toStdString();
        if (!relayed.is_object())
            return std::nullopt;
        EXPECT_EQ(relayed["problems"], Json::array()) << relayed["problems"].dump();
        for (const Json& item : relayed["items"]) {
            const Json& event = item["item"]["event"];
            if (event.value("kind", std::string()) == "recovered" && event.value("live", std::string()) == "reopened") {
                EXPECT_EQ(item["run"], report["runName"]);
                EXPECT_EQ(event["severity"], "flag");
                EXPECT_TRUE(QString::fromStdString(event.value("reportId", std::string()))
                                .startsWith(QString::fromStdString(report["runName"].get<std::string>()) + u'|'));
                return event;
            }
        }
        return std::nullopt;
    }

    // Ends the running session as the candidate does, from its screen.
    void finishFromTheScreen()
    {
        ASSERT_TRUE(ui.press(QStringLiteral("Finish exam"), QStringLiteral("push button"))) << ui.lastError().toStdString();
        ASSERT_TRUE(ui.press(QStringLiteral("End session"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    }
};

TEST_F(InterruptedRun, KilledRightAfterBeginItComesBackThroughItsWatchdog)
{
    const QString sessionId = QStringLiteral("killed-after-begin");
    ASSERT_NO_FATAL_FAILURE(begin(link(sessionId, 1)));
    ASSERT_TRUE(waitForRecord("session_start", 10s));
    ASSERT_EQ(program.watchdogs().size(), 1u);
    // What it leaves holds the relay's write token: the user's alone.
    EXPECT_EQ(testsupport::fileMode(runFolder), 0700);
    EXPECT_EQ(testsupport::fileMode(runFolder + QStringLiteral("/meta.json")), 0600);
    const std::vector<Json> before = program.events(runFolder);
    const qint64 killed = main->pid();

    main->signal(SIGKILL);
    ASSERT_TRUE(e2e::waitFor([&] { return !main->isRunning(); }, 20s));
    ASSERT_NO_FATAL_FAILURE(waitForTheWatchdogsRestart(killed));

    const QString package = noticedPackage();
    EXPECT_TRUE(ui.wait(QStringLiteral("Varnoquin was closed before a session ended. The evidence has been packaged "
                                       "and marked as interrupted.")))
        << ui.lastError().toStdString();
    EXPECT_TRUE(ui.wait(kSubmitted, QStringLiteral("-"), 60s)) << ui.lastError().toStdString();
    ASSERT_NO_FATAL_FAILURE(closeNotice());

    const Json report = openPackage(sessionId, true);
    ASSERT_TRUE(report.is_object());
    expectHoldsEveryRecord(report["events"], before);
    expectRecoveredLast(report["events"], "ended_by_force");
    const Json& watchdog = report["events"].back()["watchdog"];
    EXPECT_EQ(watchdog["pid"], killed);
    // A non-parent reads the code from the zombie's record, which the test's own
    // reaping of the program can remove first: then the record says 0, as its
    // format wants for a code that cannot be read.
    EXPECT_TRUE(watchdog["exitCode"] == 128 + SIGKILL || watchdog["exitCode"] == 0) << watchdog.dump();
    EXPECT_EQ(report["manifest"]["interrupted"], true);
    EXPECT_EQ(report["manifest"]["logIntact"], true);
    expectRunEnded(sessionId, report, true);

    // The examiner has the package and the report of the reopened run.
    const Json relayed = examiner.relayReport(relay.recordFolder(), sessionId, kToken, package);
    ASSERT_TRUE(relayed.is_object()) << examiner.error().toStdString();
    ASSERT_EQ(relayed["packages"].size(), 1u);
    EXPECT_EQ(relayed["packages"][0]["opened"], true);
    EXPECT_EQ(relayed["packages"][0]["run"], report["runName"]);
    const std::optional<Json> reopened = reopenedReport(relay, sessionId, report);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ((*reopened)["lastRecordAt"], before.back()["t"]);
    EXPECT_TRUE(e2e::waitFor([&] { return !QFileInfo::exists(pendingReports()); }, 10s));

    ASSERT_NO_FATAL_FAILURE(expectNothingLeftToRecover());
}

TEST_F(InterruptedRun, KilledMidSessionItsReportWaitsForTheRelayToComeBack)
{
    // A loopback port the relay comes up on, goes away from and comes back to.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    const QString sessionId = QStringLiteral("killed-mid-session");
    ASSERT_NO_FATAL_FAILURE(begin(link(sessionId, 5, QStringLiteral("http://127.0.0.1:%1/").arg(port))));

    // A clipboard change the test makes, seen in the log: its record and
    // every one before it were appended before the kill.
    e2e::OwnedProcess& phone = startClient(QStringLiteral("kdeconnectd"), {QStringLiteral("--title"), QStringLiteral("KDE Connect")});
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            phone.process().write("clipboard\n");
            return waitForRecord("clipboard_external", 2s);
        },
        30s));

    // Its live item waited for the relay, which is down, and arrives once it is up.
    auto up = std::make_unique<e2e::TestRelay>(desktop.path(QStringLiteral("relay-up")), port);
    ASSERT_EQ(up->error(), QString());
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            const Json relayed = examiner.relayReport(up->recordFolder(), sessionId, kToken, std::nullopt);
            for (const Json& item : relayed.value("items", Json::array())) {
                if (item["item"]["event"].value("kind", std::string()) == "clipboard_external")
                    return true;
            }
            return false;
        },
        60s));
    const std::vector<Json> before = program.events(runFolder);
    ASSERT_NE(e2e::findRecord(before, QStringLiteral("clipboard_external")), nullptr);

    // The candidate starts it again: the watchdog is out of the way first.
    for (qint64 pid : program.watchdogs())
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(e2e::waitFor([&] { return program.watchdogs().empty(); }, 10s));
    main->signal(SIGKILL);
    ASSERT_TRUE(e2e::waitFor([&] { return !main->isRunning(); }, 20s));
    ASSERT_TRUE(program.instances().empty());
    up.reset();

    // The relay is down at recovery: the package stays here, and so does the report.
    program.start({}, QStringLiteral("restart"));
    const QString package = noticedPackage();
    EXPECT_TRUE(ui.wait(kSubmitFailed, QStringLiteral("-"), 90s)) << ui.lastError().toStdString();
    ASSERT_NO_FATAL_FAILURE(closeNotice());
    EXPECT_EQ(program.packages(), QStringList{package});
    const Json report = openPackage(sessionId, true);
    ASSERT_TRUE(report.is_object());
    expectHoldsEveryRecord(report["events"], before);
    expectRecoveredLast(report["events"], "not_ended_normally");
    EXPECT_FALSE(report["events"].back().contains("watchdog"));
    expectRunEnded(sessionId, report, true);
    ASSERT_TRUE(QFileInfo::exists(pendingReports()));
    EXPECT_TRUE(readText(pendingReports()).startsWith(QStringLiteral("VRNQDP01")));
    EXPECT_EQ(testsupport::fileMode(pendingReports()), 0600);

    // A later start with the relay back delivers it.
    program.stopAll();
    e2e::TestRelay back(desktop.path(QStringLiteral("relay-back")), port);
    ASSERT_EQ(back.error(), QString());
    program.start({link(QStringLiteral("after-recovery"), 5)}, QStringLiteral("later"));
    ASSERT_TRUE(ui.wait(QStringLiteral("Begin"), QStringLiteral("push button"), 30s)) << ui.lastError().toStdString();
    EXPECT_FALSE(ui.findName(kNoticeTitle, 0s).has_value());
    EXPECT_TRUE(e2e::waitFor([&] { return !QFileInfo::exists(pendingReports()); }, 60s));
    const std::optional<Json> reopened = reopenedReport(back, sessionId, report);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ((*reopened)["lastRecordAt"], before.back()["t"]);
}

// The relay holds the first live item without answering, so the end waits
// for it, up to 15 s, between sealing the package and removing the run folder.
class KilledDuringTheEnd : public InterruptedRun {
protected:
    void beginWithAStuckLiveItem(const QString& sessionId)
    {
        stuck = std::make_unique<e2e::TestRelay>(desktop.path(QStringLiteral("relay-stuck")), 0,
                                                 Json::array({Json{{"stall", true}}}));
        ASSERT_EQ(stuck->error(), QString());
        ASSERT_NO_FATAL_FAILURE(begin(link(sessionId, 5, stuck->url())));
        startClient(QStringLiteral("discord"), {QStringLiteral("--title"), QStringLiteral("Discord")});
        ASSERT_TRUE(waitForRecord("flagged_app", 15s));
        ASSERT_TRUE(e2e::waitFor([&] { return stuck->requests().size() == 1; }, 30s));
    }

    std::unique_ptr<e2e::TestRelay> stuck;
};

TEST_F(KilledDuringTheEnd, AsTheEndBeginsTheRunIsSealedOnce)
{
    const QString sessionId = QStringLiteral("killed-as-it-ends");
    ASSERT_NO_FATAL_FAILURE(beginWithAStuckLiveItem(sessionId));
    ASSERT_NO_FATAL_FAILURE(finishFromTheScreen());

    // Stopped the moment the end shows in the log (watched without a pause:
    // the end takes milliseconds until it waits for the relay), then killed;
    // where the end got to by then decides who starts the program again.
    const QString log = runFolder + QStringLiteral("/events.jsonl");
    QElapsedTimer watching;
    watching.start();
    while (!readText(log).contains(QStringLiteral("\"kind\":\"summary\"")) && watching.elapsed() < 30'000) {
    }
    main->signal(SIGSTOP);
    ASSERT_TRUE(readText(log).contains(QStringLiteral("\"kind\":\"summary\"")));
    const bool manifested = QFileInfo::exists(runFolder + QStringLiteral("/manifest.json"));
    const bool closed = manifested && QFileInfo::exists(runFolder + QStringLiteral("/attestation.json"));
    const std::vector<Json> before = program.events(runFolder);
    main->signal(SIGKILL);
    ASSERT_TRUE(e2e::waitFor([&] { return !main->isRunning(); }, 20s));
    // A watchdog that the end had not stopped, nor told of a clean exit,
    // starts the program again; else the candidate does.
    ASSERT_TRUE(e2e::waitFor([&] { return !program.instances().empty() || program.watchdogs().empty(); }, 30s));
    const bool restarted = !program.instances().empty();
    if (!restarted)
        program.start({}, QStringLiteral("restart"));
    RecordProperty("restarted_by_watchdog", restarted);
    RecordProperty("log_closed_at_kill", closed);

    noticedPackage();
    EXPECT_TRUE(ui.wait(kSubmitted, QStringLiteral("-"), 60s)) << ui.lastError().toStdString();
    ASSERT_NO_FATAL_FAILURE(closeNotice());
    const Json report = openPackage(sessionId, !closed);
    ASSERT_TRUE(report.is_object());
    expectHoldsEveryRecord(report["events"], before);
    const QStringList kinds = kindsOf(report["events"]);
    EXPECT_TRUE(kinds.contains(QStringLiteral("summary")));
    if (closed)
        EXPECT_EQ(kinds.back(), QStringLiteral("session_end"));
    else
        expectRecoveredLast(report["events"], manifested ? "manifest_not_signed"
                                              : restarted  ? "ended_by_force"
                                                           : "not_ended_normally");
    expectRunEnded(sessionId, report, !closed);
    ASSERT_NO_FATAL_FAILURE(expectNothingLeftToRecover());
}

TEST_F(KilledDuringTheEnd, OnceItsPackageIsInPlaceThatPackageIsTheOneSubmitted)
{
    const QString sessionId = QStringLiteral("killed-while-sealing");
    ASSERT_NO_FATAL_FAILURE(beginWithAStuckLiveItem(sessionId));
    const std::vector<Json> before = program.events(runFolder);
    ASSERT_NO_FATAL_FAILURE(finishFromTheScreen());

    // Sealed, and the run folder not yet gone.
    ASSERT_TRUE(e2e::waitFor([&] { return program.packages().size() == 1 && QFileInfo::exists(runFolder); }, 30s));
    main->signal(SIGKILL);
    const QString sealed = program.packages().front();
    ASSERT_TRUE(e2e::waitFor([&] { return !main->isRunning(); }, 20s));
    // The end had stopped the watchdog before it sealed.
    EXPECT_TRUE(program.watchdogs().empty());
    ASSERT_TRUE(QFileInfo::exists(runFolder));

    program.start({}, QStringLiteral("restart"));
    EXPECT_EQ(noticedPackage(), sealed);
    EXPECT_TRUE(ui.wait(QStringLiteral("Last time the evidence package could not be saved. It has been packaged now.")))
        << ui.lastError().toStdString();
    EXPECT_TRUE(ui.wait(kSubmitted, QStringLiteral("-"), 60s)) << ui.lastError().toStdString();
    ASSERT_NO_FATAL_FAILURE(closeNotice());
    EXPECT_EQ(program.packages(), QStringList{sealed});

    const Json report = openPackage(sessionId);
    ASSERT_TRUE(report.is_object());
    expectHoldsEveryRecord(report["events"], before);
    const QStringList kinds = kindsOf(report["events"]);
    EXPECT_EQ(kinds.mid(kinds.size() - 2), (QStringList{"summary", "session_end"}));
    expectRunEnded(sessionId, report);
    const Json relayed = examiner.relayReport(stuck->recordFolder(), sessionId, kToken, sealed);
    ASSERT_TRUE(relayed.is_object()) << examiner.error().toStdString();
    ASSERT_EQ(relayed["packages"].size(), 1u);
    EXPECT_EQ(relayed["packages"][0]["opened"], true);
    // A run that ended is not reported as reopened.
    EXPECT_FALSE(reopenedReport(*stuck, sessionId, report).has_value());
    ASSERT_NO_FATAL_FAILURE(expectNothingLeftToRecover());
}

TEST_F(InterruptedRun, QuitThroughTheEndOfTheSessionLeavesNothingInterrupted)
{
    const QString sessionId = QStringLiteral("quit-through-the-end");
    ASSERT_NO_FATAL_FAILURE(begin(link(sessionId, 5)));
    ASSERT_TRUE(ui.press(QStringLiteral("Close"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("This session is still in progress"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(QStringLiteral("End and create package"), QStringLiteral("push button")))
        << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("Session ended"), QStringLiteral("-"), 60s)) << ui.lastError().toStdString();
    EXPECT_TRUE(ui.findName(QStringLiteral("Your evidence package has been submitted to your examiner."), 60s))
        << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(QStringLiteral("Quit"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    EXPECT_EQ(main->waitForExit(20s), 0);
    EXPECT_TRUE(program.instances().empty());
    EXPECT_TRUE(program.watchdogs().empty());

    const Json report = openPackage(sessionId);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["manifest"]["interrupted"], false);
    expectRunEnded(sessionId, report);
    ASSERT_NO_FATAL_FAILURE(expectNothingLeftToRecover());
}

}  // namespace
