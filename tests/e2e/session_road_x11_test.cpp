// A candidate's session from Begin to the sealed package, in the built
// program on a private desktop, and what the examiner gets from it.
#include "e2e/candidate_road.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

using base::Json;
using namespace std::chrono_literals;

namespace {

QStringList kindsOf(const Json& events)
{
    QStringList kinds;
    for (const Json& record : events)
        kinds.append(QString::fromStdString(record.value("kind", std::string())));
    return kinds;
}

std::vector<Json> recordsOfKind(const Json& events, const char* kind)
{
    std::vector<Json> found;
    for (const Json& record : events) {
        if (record.value("kind", std::string()) == kind)
            found.push_back(record);
    }
    return found;
}

bool namesFileEnding(const Json& record, const char* ending)
{
    if (!record.contains("files") || !record["files"].is_array())
        return false;
    for (const Json& file : record["files"]) {
        if (QString::fromStdString(file.value("path", std::string())).endsWith(QLatin1String(ending)))
            return true;
    }
    return false;
}

// A candidate's session on the program's road.
class SessionRoad : public e2e::CandidateRoad {};

TEST_F(SessionRoad, AOneMinuteExamEndsAtItsTimeLimitAndReachesTheExaminer)
{
    const QString sessionId = QStringLiteral("road-deadline");
    ASSERT_NO_FATAL_FAILURE(begin(link(sessionId, 1)));

    // The running screen: time, access code, the six tiles, the counters.
    EXPECT_TRUE(ui.wait(QStringLiteral("Exam access code"))) << ui.lastError().toStdString();
    EXPECT_TRUE(ui.wait(QStringLiteral("CODE-4711"))) << ui.lastError().toStdString();
    for (const char* tile : {"Screen & pages", "Background apps", "This keyboard", "Microphone", "Local model", "Encrypted"})
        EXPECT_TRUE(ui.wait(QString::fromLatin1(tile), QStringLiteral("-"), 5s)) << tile;
    EXPECT_TRUE(ui.findName(QStringLiteral("0 min left")).has_value()) << ui.lastError().toStdString();
    const std::optional<std::pair<int, int>> before = counters();
    ASSERT_TRUE(before.has_value()) << ui.dump().toStdString();

    // Programs started after Begin: one named like a messaging program, one
    // browser window titled like an AI assistant, and a phone-link program
    // that takes the clipboard.
    startClient(QStringLiteral("discord"), {QStringLiteral("--title"), QStringLiteral("Discord")});
    ASSERT_TRUE(waitForRecord("flagged_app", 15s));
    startClient(QStringLiteral("chromium"), {QStringLiteral("--title"), QStringLiteral("ChatGPT - Chromium")});
    e2e::OwnedProcess& phone = startClient(QStringLiteral("kdeconnectd"), {QStringLiteral("--title"), QStringLiteral("KDE Connect")});
    e2e::waitFor([] { return false; }, 3s);
    phone.process().write("clipboard\n");
    ASSERT_TRUE(waitForRecord("clipboard_external", 15s));

    // The counters moved with what was recorded.
    std::optional<std::pair<int, int>> after;
    EXPECT_TRUE(e2e::waitFor([&] {
        after = counters();
        return after && after->first > before->first && after->second > 0;
    }, 10s));

    // Closing the window asks first; Cancel keeps the session on screen.
    ASSERT_TRUE(ui.press(QStringLiteral("Close"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("This session is still in progress"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(QStringLiteral("Cancel"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    EXPECT_TRUE(ui.gone(QStringLiteral("This session is still in progress"))) << ui.lastError().toStdString();
    // "Keep running in the notification area" hides the window; monitoring goes on.
    ASSERT_TRUE(ui.press(QStringLiteral("Close"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(QStringLiteral("Keep running in the notification area"), QStringLiteral("push button")))
        << ui.lastError().toStdString();
    EXPECT_TRUE(ui.gone(QStringLiteral("Finish exam"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    const std::size_t recordsHidden = program.events(runFolder).size();

    // A link handed over by a second start brings the window back and is refused.
    e2e::OwnedProcess& second = program.start({link(QStringLiteral("another-exam"), 5)}, QStringLiteral("second"));
    EXPECT_EQ(second.waitForExit(20s), 0);
    ASSERT_TRUE(ui.wait(QStringLiteral("A session is in progress"))) << ui.lastError().toStdString();
    EXPECT_TRUE(ui.wait(QStringLiteral("Finish the current session before opening another one."))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(QStringLiteral("OK"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    EXPECT_TRUE(ui.wait(QStringLiteral("Finish exam"), QStringLiteral("push button"))) << ui.lastError().toStdString();

    // The time limit ends the session; the result screen submits to the relay
    // and counts down to quit.
    ASSERT_TRUE(ui.wait(QStringLiteral("Session ended"), QStringLiteral("-"), 90s)) << ui.lastError().toStdString();
    EXPECT_TRUE(ui.findName(QStringLiteral("Your evidence package has been submitted to your examiner."), 60s))
        << ui.lastError().toStdString();
    EXPECT_TRUE(ui.findName(QStringLiteral("Varnoquin will close in "))) << ui.lastError().toStdString();
    EXPECT_EQ(program.instances().size(), 1u);
    EXPECT_TRUE(program.watchdogs().empty());

    const Json report = openPackage(sessionId);
    ASSERT_TRUE(report.is_object());
    const Json& events = report["events"];
    EXPECT_GT(events.size(), recordsHidden);
    const QStringList kinds = kindsOf(events);
    ASSERT_GE(kinds.size(), 3);
    EXPECT_EQ(kinds.front(), "session_start");
    EXPECT_EQ(kinds.mid(kinds.size() - 2), (QStringList{"summary", "session_end"}));
    EXPECT_TRUE(kinds.contains("build_check")) << kinds.join(u',').toStdString();
    // The program's own process was neither traced nor patched.
    EXPECT_FALSE(kinds.contains("process_check")) << kinds.join(u',').toStdString();

    // The messaging program, with its snapshot and screenshot.
    bool messaging = false;
    bool assistant = false;
    for (const Json& flagged : recordsOfKind(events, "flagged_app")) {
        if (flagged.value("process", std::string()) == "discord.exe") {
            messaging = true;
            EXPECT_EQ(flagged["severity"], "flag");
            EXPECT_EQ(flagged["category"], "messaging");
            EXPECT_TRUE(namesFileEnding(flagged, "-flagged_app.json"));
            EXPECT_TRUE(namesFileEnding(flagged, "-at.jpg"));
        }
        if (flagged.value("category", std::string()) == "ai_assistant")
            assistant = true;
    }
    EXPECT_TRUE(messaging) << kinds.join(u',').toStdString();
    EXPECT_TRUE(assistant) << kinds.join(u',').toStdString();
    const std::vector<Json> clipboard = recordsOfKind(events, "clipboard_external");
    ASSERT_FALSE(clipboard.empty());
    EXPECT_EQ(clipboard[0]["owner"], "kdeconnectd.exe");
    EXPECT_EQ(clipboard[0]["severity"], "flag");
    const Json exam = recordsOfKind(events, "exam_started").at(0);
    EXPECT_EQ(exam["accessCodeShown"], true);
    const Json summary = recordsOfKind(events, "summary").at(0);
    EXPECT_GE(summary["flags"].size(), 3u);
    expectRunEnded(sessionId, report);

    // The relay holds the live items of the flags and the package, both open
    // with the examiner's key.
    const Json relayed = examiner.relayReport(relay.recordFolder(), sessionId, kToken, program.packages().value(0));
    ASSERT_TRUE(relayed.is_object()) << examiner.error().toStdString();
    EXPECT_EQ(relayed["problems"], Json::array()) << relayed["problems"].dump();
    ASSERT_EQ(relayed["packages"].size(), 1u);
    EXPECT_EQ(relayed["packages"][0]["opened"], true);
    EXPECT_EQ(relayed["packages"][0]["run"], report["runName"]);
    bool liveMessaging = false;
    for (const Json& item : relayed["items"]) {
        const Json& event = item["item"]["event"];
        if (event.value("kind", std::string()) == "flagged_app" && event.value("process", std::string()) == "discord.exe") {
            liveMessaging = true;
            EXPECT_EQ(item["run"], report["runName"]);
            EXPECT_EQ(item["item"]["candidate"]["studentId"], kStudentId.toStdString());
            bool screenshot = false;
            for (const Json& path : item["item"]["files"])
                screenshot |= QString::fromStdString(path.get<std::string>()).endsWith(QLatin1String("-at.jpg"));
            EXPECT_TRUE(screenshot) << item.dump();
        }
    }
    EXPECT_TRUE(liveMessaging) << relayed["items"].dump();
    ASSERT_FALSE(relayed["progress"].empty());
    const Json& last = relayed["progress"].back();
    EXPECT_EQ(last["end"], true);
    EXPECT_EQ(last["head"], report["manifest"]["chainHead"]);
    EXPECT_EQ(last["seal"], program.runRegistry()[sessionId.toStdString()][0]["seal"]);

    // Quit ends the program.
    ASSERT_TRUE(ui.press(QStringLiteral("Quit"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    EXPECT_EQ(main->waitForExit(20s), 0);
    EXPECT_TRUE(program.instances().empty());
}

TEST_F(SessionRoad, FinishEndsTheSessionAfterAHeartbeatThatCountedTheKeys)
{
    const QString sessionId = QStringLiteral("road-finish");
    ASSERT_NO_FATAL_FAILURE(begin(link(sessionId, 5)));
    EXPECT_TRUE(ui.findName(QStringLiteral("4 min left")).has_value()) << ui.lastError().toStdString();

    // Keys typed into another program while the session runs.
    startClient(QStringLiteral("notes"), {QStringLiteral("--title"), QStringLiteral("Notes")});
    desktop.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                            QStringLiteral("twenty-five keys typed.")});
    ASSERT_TRUE(waitForRecord("heartbeat", 90s));

    ASSERT_TRUE(ui.press(QStringLiteral("Finish exam"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("End this session now?"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(QStringLiteral("End session"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("Session ended"), QStringLiteral("-"), 60s)) << ui.lastError().toStdString();
    EXPECT_TRUE(ui.findName(QStringLiteral("Your evidence package has been submitted to your examiner."), 60s))
        << ui.lastError().toStdString();

    const Json report = openPackage(sessionId);
    ASSERT_TRUE(report.is_object());
    const std::vector<Json> beats = recordsOfKind(report["events"], "heartbeat");
    ASSERT_FALSE(beats.empty());
    // Typed after Begin and within the minute before the heartbeat.
    EXPECT_GE(beats[0]["keyPresses"].get<std::int64_t>(), 23);
    EXPECT_GE(beats[0]["ticks"].get<std::int64_t>(), 50);
    const QStringList kinds = kindsOf(report["events"]);
    EXPECT_EQ(kinds.mid(kinds.size() - 2), (QStringList{"summary", "session_end"}));
    // The self-check of the heartbeat found nothing either.
    EXPECT_FALSE(kinds.contains("process_check")) << kinds.join(u',').toStdString();
    expectRunEnded(sessionId, report);
}

TEST_F(SessionRoad, EndingTheDesktopSessionEndsTheExamAndSealsIt)
{
    const QString sessionId = QStringLiteral("road-log-off");
    ASSERT_NO_FATAL_FAILURE(begin(link(sessionId, std::nullopt)));
    EXPECT_TRUE(ui.wait(QStringLiteral("elapsed"))) << ui.lastError().toStdString();
    ASSERT_TRUE(waitForRecord("exam_started", 10s));
    EXPECT_EQ(program.watchdogs().size(), 1u);

    // The desktop session ends: the program hears SIGTERM, ends the session,
    // answers sessionEnded and ends.
    main->signal(SIGTERM);
    EXPECT_EQ(main->waitForExit(40s), 0);
    EXPECT_TRUE(program.watchdogs().empty());
    EXPECT_TRUE(program.instances().empty());

    const Json report = openPackage(sessionId);
    ASSERT_TRUE(report.is_object());
    const QStringList kinds = kindsOf(report["events"]);
    EXPECT_EQ(kinds.mid(kinds.size() - 2), (QStringList{"summary", "session_end"}));
    EXPECT_EQ(report["manifest"]["interrupted"], false);
    expectRunEnded(sessionId, report);
    // Nothing is left for recovery.
    EXPECT_TRUE(program.runFolders().isEmpty());
}

TEST_F(SessionRoad, ARelayThatIsDownLeavesThePackageHereUntilTryAgainSendsIt)
{
    // A loopback port that nothing listens on until the relay comes up there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    const QString sessionId = QStringLiteral("road-relay-down");
    ASSERT_NO_FATAL_FAILURE(begin(link(sessionId, 5, QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    startClient(QStringLiteral("discord"), {QStringLiteral("--title"), QStringLiteral("Discord")});
    ASSERT_TRUE(waitForRecord("flagged_app", 15s));

    ASSERT_TRUE(ui.press(QStringLiteral("Finish exam"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.press(QStringLiteral("End session"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.wait(QStringLiteral("Session ended"), QStringLiteral("-"), 60s)) << ui.lastError().toStdString();
    EXPECT_TRUE(ui.findName(QStringLiteral("Automatic submission did not succeed."), 60s))
        << ui.lastError().toStdString();
    EXPECT_TRUE(ui.wait(QStringLiteral("Try again"), QStringLiteral("push button"))) << ui.lastError().toStdString();

    // The package is sealed on this computer all the same, and the live item
    // that could not go out is on record.
    const Json report = openPackage(sessionId);
    ASSERT_TRUE(report.is_object());
    const std::vector<Json> relayErrors = recordsOfKind(report["events"], "relay_error");
    EXPECT_FALSE(relayErrors.empty()) << kindsOf(report["events"]).join(u',').toStdString();
    expectRunEnded(sessionId, report);

    // The relay comes up; Try again submits the package.
    e2e::TestRelay late(desktop.path(QStringLiteral("late-relay")), port);
    ASSERT_EQ(late.error(), QString());
    ASSERT_TRUE(ui.press(QStringLiteral("Try again"), QStringLiteral("push button"))) << ui.lastError().toStdString();
    EXPECT_TRUE(ui.findName(QStringLiteral("Your evidence package has been submitted to your examiner."), 60s))
        << ui.lastError().toStdString();
    const Json relayed = examiner.relayReport(late.recordFolder(), sessionId, kToken, program.packages().value(0));
    ASSERT_TRUE(relayed.is_object()) << examiner.error().toStdString();
    EXPECT_EQ(relayed["problems"], Json::array()) << relayed["problems"].dump();
    ASSERT_EQ(relayed["packages"].size(), 1u);
    EXPECT_EQ(relayed["packages"][0]["opened"], true);
}

}  // namespace
