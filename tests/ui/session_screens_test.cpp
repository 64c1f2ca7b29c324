#include "ui/application_root.h"
#include "ui/brand.h"
#include "ui/page_stack.h"
#include "ui/recovery_notice_dialog.h"
#include "ui/running_session_screen.h"
#include "ui/submission_result_screen.h"
#include "ui_fixture.h"

#include "base/errors.h"
#include "base/sha256.h"
#include "evidence/relay_client.h"
#include "support/test_relay.h"

#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A session as the controller shows it, set by the test.
class FakeSession : public ui::RunningSession {
public:
    QString title() const override { return m_title; }
    QString examinerName() const override { return QStringLiteral("Dr. Ilsen"); }
    QString mode() const override { return m_mode; }
    QString examUrl() const override { return m_examUrl; }
    std::optional<QString> examAccessCode() const override { return m_code; }
    bool speechDetection() const override { return m_speech; }
    bool keyboardSoundDetection() const override { return m_keyboard; }
    base::WallTime countingStart() const override { return m_start; }
    std::optional<base::WallTime> deadline() const override { return m_deadline; }
    bool isEnding() const override { return m_finishCalls > 0; }
    std::int64_t eventsLogged() const override { return m_events; }
    std::int64_t screenshotsTaken() const override { return m_shots; }
    bool microphoneMonitoringStarted() const override { return m_micStarted; }
    bool modelServiceStarted() const override { return m_modelStarted; }
    base::Future<void> finishSession() override
    {
        ++m_finishCalls;
        return m_finished.future();
    }
    bool openExamPage() override
    {
        ++m_examPageOpens;
        return true;
    }
    void setResultScreenOpener(std::function<void()> open) override { m_opener = std::move(open); }
    ui::SubmissionResultInputs endResult() override
    {
        ui::SubmissionResultInputs inputs;
        inputs.package = QStringLiteral("/home/candidate/Documents/Varnoquin/run.vqe");
        return inputs;
    }

    QString m_title = QStringLiteral("Algebra midterm");
    QString m_mode = QStringLiteral("exam");
    QString m_examUrl;
    std::optional<QString> m_code;
    bool m_speech = true;
    bool m_keyboard = true;
    base::WallTime m_start;
    std::optional<base::WallTime> m_deadline;
    std::int64_t m_events = 0;
    std::int64_t m_shots = 0;
    bool m_micStarted = true;
    bool m_modelStarted = true;
    int m_finishCalls = 0;
    int m_examPageOpens = 0;
    base::Completer<void> m_finished;
    std::function<void()> m_opener;
};

class SessionScreensTest : public RootTest {
protected:
    void SetUp() override
    {
        loop.setWallTime(kNow);
        RootTest::SetUp();
    }

    const base::WallTime kNow = base::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 14)) + 9h;
};

// ---- Running session ----

TEST(FormatElapsed, TruncatesAndPadsBelowAndFromAnHour)
{
    const struct {
        std::chrono::milliseconds elapsed;
        const char* text;
    } cases[] = {
        {0ms, "00:00"},         {425'999ms, "07:05"}, {3'599'999ms, "59:59"},
        {3'600'000ms, "1:00:00"}, {43'389'000ms, "12:03:09"}, {-5s, "00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::formatElapsed(c.elapsed), QString::fromUtf8(c.text)) << c.text;
}

TEST_F(SessionScreensTest, RunningScreenCountsFromTheFirstStartAndFollowsTheClock)
{
    auto session = std::make_shared<FakeSession>();
    // Resumed: the earlier run started ten minutes ago; an hour in all.
    session->m_start = kNow - 10min;
    session->m_deadline = kNow + 50min;
    session->m_code = QStringLiteral("K7Q-42");
    session->m_examUrl = QStringLiteral("https://exam.example.edu/quiz");
    session->m_speech = false;
    session->m_keyboard = false;
    auto* screen = push(new ui::RunningSessionScreen(session));

    EXPECT_EQ(screen->elapsedText(), QStringLiteral("10:00"));
    EXPECT_EQ(screen->remainingText(), QStringLiteral("50 min left"));
    ASSERT_TRUE(screen->ring()->value());
    EXPECT_DOUBLE_EQ(*screen->ring()->value(), 600.0 / 3600.0);
    EXPECT_EQ(screen->chipText(), QStringLiteral("Monitoring"));
    EXPECT_EQ(screen->finishButton()->text(), QStringLiteral("Finish exam"));
    EXPECT_EQ(labelText(screen, QStringLiteral("accessCode")), QStringLiteral("K7Q-42"));
    EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("accessCodeCard"))->isHidden());
    EXPECT_FALSE(screen->examPageButton()->isHidden());

    // The microphone tile stays off while the session does not listen, even
    // with the monitor running; the model tile follows the service.
    const QColor on = screen->tile(0)->dotColour();
    EXPECT_NE(screen->tile(3)->dotColour(), on);
    EXPECT_EQ(screen->tile(4)->dotColour(), on);

    session->m_events = 12;
    session->m_shots = 3;
    loop.advance(1s);
    EXPECT_EQ(screen->elapsedText(), QStringLiteral("10:01"));
    EXPECT_EQ(screen->countersText(), QStringLiteral("12 events logged · 3 screenshots"));

    screen->examPageButton()->click();
    EXPECT_EQ(session->m_examPageOpens, 1);

    // The hour boundary: 59:59, then 1:00:00.
    loop.setWallTime(kNow + 49min + 59s);
    screen->rebuild();
    EXPECT_EQ(screen->elapsedText(), QStringLiteral("59:59"));
    EXPECT_EQ(screen->remainingText(), QStringLiteral("0 min left"));
    loop.advance(1s);
    EXPECT_EQ(screen->elapsedText(), QStringLiteral("1:00:00"));
    loop.setWallTime(kNow + 60min);
    screen->rebuild();
    EXPECT_EQ(screen->remainingText(), QStringLiteral("0 min left"));
    EXPECT_DOUBLE_EQ(*screen->ring()->value(), 1.0);
}

TEST_F(SessionScreensTest, RunningScreenWithoutLimitOrWithAFarDeadline)
{
    auto session = std::make_shared<FakeSession>();
    session->m_start = kNow;
    session->m_mode = QStringLiteral("interview");
    auto* screen = push(new ui::RunningSessionScreen(session));
    EXPECT_FALSE(screen->ring()->value().has_value());
    EXPECT_EQ(screen->remainingText(), QStringLiteral("elapsed"));
    EXPECT_EQ(screen->finishButton()->text(), QStringLiteral("Finish interview"));
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("accessCodeCard"))->isHidden());
    EXPECT_TRUE(screen->examPageButton()->isHidden());
    EXPECT_EQ(screen->tile(3)->dotColour(), screen->tile(0)->dotColour());

    session->m_deadline = kNow + std::chrono::minutes(20'000);
    screen->rebuild();
    EXPECT_EQ(screen->remainingText(), QStringLiteral("9999 min left"));
}

TEST_F(SessionScreensTest, FinishAsksThenEndsAndGivesWayToTheResultScreen)
{
    auto session = std::make_shared<FakeSession>();
    session->m_start = kNow;
    QPointer<ui::RunningSessionScreen> screen = push(new ui::RunningSessionScreen(session));

    // Cancel leaves the session running.
    screen->finishButton()->click();
    QDialog* dialog = openDialog(QStringLiteral("endSessionDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("End this session now?"));
    click(dialog, QStringLiteral("Cancel"));
    loop.runUntil([&] { return !findDialog(QStringLiteral("endSessionDialog")); });
    loop.runUntilIdle();
    EXPECT_EQ(session->m_finishCalls, 0);
    EXPECT_TRUE(screen->finishButton()->isEnabled());

    screen->finishButton()->click();
    dialog = openDialog(QStringLiteral("endSessionDialog"));
    ASSERT_NE(dialog, nullptr);
    click(dialog, QStringLiteral("End session"));
    loop.runUntil([&] { return session->m_finishCalls > 0; });
    loop.runUntilIdle();
    // Before the package is ready: the chip turns and a second press is impossible.
    EXPECT_EQ(screen->chipText(), QStringLiteral("Creating evidence package…"));
    EXPECT_FALSE(screen->finishButton()->isEnabled());
    screen->endAction();
    loop.runUntilIdle();
    EXPECT_EQ(findDialog(QStringLiteral("endSessionDialog")), nullptr);
    EXPECT_EQ(session->m_finishCalls, 1);

    session->m_finished.complete();
    loop.runUntil([&] { return qobject_cast<ui::SubmissionResultScreen*>(root->pages().top()) != nullptr; });
    auto* result = qobject_cast<ui::SubmissionResultScreen*>(root->pages().top());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(root->pages().count(), 2);
    EXPECT_EQ(labelText(result, QStringLiteral("packagePath")),
              QStringLiteral("/home/candidate/Documents/Varnoquin/run.vqe"));
    flushDeletions();
    EXPECT_TRUE(screen.isNull());
}

TEST_F(SessionScreensTest, TheDeadlineStepOfTheControllerMovesOnOnce)
{
    auto session = std::make_shared<FakeSession>();
    session->m_start = kNow;
    auto* screen = push(new ui::RunningSessionScreen(session));
    ASSERT_TRUE(session->m_opener);
    ASSERT_TRUE(core::appState().endSessionHandler);
    // Kept running in the notification area: the window is hidden.
    root->hide();
    session->m_opener();
    EXPECT_TRUE(screen->hasMoved());
    screen->goToResultScreen();
    flushDeletions();
    EXPECT_EQ(root->pages().count(), 2);
    EXPECT_NE(qobject_cast<ui::SubmissionResultScreen*>(root->pages().top()), nullptr);
    // The screen is gone: the controller's step no longer reaches it.
    EXPECT_FALSE(session->m_opener);
    EXPECT_FALSE(core::appState().endSessionHandler);
}

TEST_F(SessionScreensTest, TheEndOfTheDesktopSessionEndsTheSessionAndMovesOn)
{
    auto session = std::make_shared<FakeSession>();
    session->m_start = kNow;
    push(new ui::RunningSessionScreen(session));
    base::Future<void> handled = core::appState().endSessionHandler();
    loop.runUntilIdle();
    EXPECT_EQ(session->m_finishCalls, 1);
    EXPECT_FALSE(handled.isReady());
    session->m_finished.complete();
    ASSERT_TRUE(loop.runUntilComplete(handled));
    EXPECT_NE(qobject_cast<ui::SubmissionResultScreen*>(root->pages().top()), nullptr);
}

// ---- Submission result ----

struct ScriptedRelay {
    base::Completer<void> sending;
    std::function<void(int, int)> progress;
    int calls = 0;

    ui::SubmissionResultInputs inputs()
    {
        ui::SubmissionResultInputs inputs;
        inputs.package = QStringLiteral("/tmp/out/run.vqe");
        inputs.submit = [this](std::function<void(int, int)> onProgress) {
            ++calls;
            sending = base::Completer<void>();
            progress = std::move(onProgress);
            return sending.future();
        };
        inputs.isSizeLimitRefusal = [](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const base::FormatError&) {
                return true;
            } catch (...) {
                return false;
            }
        };
        return inputs;
    }
};

TEST_F(SessionScreensTest, SubmissionProgressSuccessAndTheCountdownToQuit)
{
    ScriptedRelay relay;
    auto* screen = push(new ui::SubmissionResultScreen(relay.inputs()));
    EXPECT_EQ(screen->submitState(), ui::SubmitState::Sending);
    EXPECT_FALSE(screen->quitButton()->isEnabled());
    EXPECT_EQ(screen->stateText(), QStringLiteral("Submitting the evidence package to your examiner… Please keep "
                                                  "Varnoquin open until submission is complete."));
    EXPECT_EQ(screen->progressBar()->maximum(), 0);  // no value yet
    EXPECT_FALSE(screen->secondsLeft());

    relay.progress(1, 3);
    EXPECT_TRUE(screen->stateText().startsWith(QStringLiteral("Submitting the evidence package to your examiner (1/3)…")));
    EXPECT_EQ(screen->progressBar()->maximum(), 3);
    EXPECT_EQ(screen->progressBar()->value(), 1);

    relay.sending.complete();
    loop.runUntil([&] { return screen->submitState() == ui::SubmitState::Sent; });
    EXPECT_TRUE(screen->quitButton()->isEnabled());
    EXPECT_TRUE(screen->progressBar()->isHidden());
    EXPECT_EQ(screen->secondsLeft(), 90);
    EXPECT_EQ(labelText(screen, QStringLiteral("countdown")), QStringLiteral("Varnoquin will close in 90 seconds."));

    loop.advance(1s);
    EXPECT_EQ(screen->secondsLeft(), 89);
    // An open dialog holds the count.
    auto* dialog = new QDialog(root);
    dialog->setModal(true);
    dialog->show();
    loop.advance(5s);
    EXPECT_EQ(screen->secondsLeft(), 89);
    delete dialog;
    loop.advance(88s);
    EXPECT_EQ(screen->secondsLeft(), 1);
    EXPECT_FALSE(guardCalls.contains(QStringLiteral("quit")));
    loop.advance(1s);
    loop.runUntil([&] { return guardCalls.contains(QStringLiteral("quit")); });
    EXPECT_EQ(guardCalls.count(QStringLiteral("quit")), 1);
}

TEST_F(SessionScreensTest, FailedSubmissionOffersTryAgainWhichStartsAfresh)
{
    ScriptedRelay relay;
    auto* screen = push(new ui::SubmissionResultScreen(relay.inputs()));
    relay.progress(2, 5);
    relay.sending.fail(std::make_exception_ptr(base::StateError(QStringLiteral("connection refused"))));
    loop.runUntil([&] { return screen->submitState() == ui::SubmitState::Failed; });
    EXPECT_TRUE(screen->stateText().startsWith(QStringLiteral("Automatic submission did not succeed. Try again, or: "
                                                              "Submit this evidence package")));
    EXPECT_TRUE(screen->errorText().contains(QStringLiteral("connection refused")));
    EXPECT_FALSE(screen->retryButton()->isHidden());
    EXPECT_FALSE(screen->showInFolderButton()->isHidden());
    EXPECT_TRUE(screen->quitButton()->isEnabled());
    EXPECT_FALSE(screen->secondsLeft());

    screen->retryButton()->click();
    loop.runUntilIdle();
    EXPECT_EQ(relay.calls, 2);
    EXPECT_EQ(screen->submitState(), ui::SubmitState::Sending);
    EXPECT_EQ(screen->errorText(), QString());
    EXPECT_FALSE(screen->progress());
    EXPECT_FALSE(screen->stateText().contains(QLatin1Char('(')));
    EXPECT_TRUE(screen->retryButton()->isHidden());
}

TEST_F(SessionScreensTest, APackageOverTheRelayLimitAsksForManualSubmission)
{
    ScriptedRelay relay;
    auto* screen = push(new ui::SubmissionResultScreen(relay.inputs()));
    relay.sending.fail(
        std::make_exception_ptr(base::FormatError(QStringLiteral("The package is too large for the relay."))));
    loop.runUntil([&] { return screen->submitState() != ui::SubmitState::Sending; });
    EXPECT_EQ(screen->submitState(), ui::SubmitState::None);
    EXPECT_TRUE(screen->stateText().startsWith(QStringLiteral("Submit this evidence package as instructed")));
    EXPECT_TRUE(screen->errorText().contains(QStringLiteral("too large")));
    EXPECT_TRUE(screen->retryButton()->isHidden());
    EXPECT_FALSE(screen->secondsLeft());
}

// The package goes to the loopback relay in chunks; the relay refuses the
// first chunk once, Try again sends the whole package afresh.
TEST_F(SessionScreensTest, SubmissionToARealRelayFailsThenSucceedsOnTryAgain)
{
    testsupport::TestRelay relay(loop, QJsonArray{QJsonObject{{"status", 503}, {"body", "busy"}}});
    ASSERT_TRUE(relay.isRunning());
    QTemporaryDir folder;
    const QString packagePath = folder.filePath(QStringLiteral("run.vqe"));
    QByteArray bytes(10'000, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31);
    {
        QFile file(packagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    evidence::RelayClient client(relay.url(), QStringLiteral("s1"));
    std::vector<std::pair<int, int>> reports;

    ui::SubmissionResultInputs inputs;
    inputs.package = packagePath;
    constexpr qsizetype kChunk = 4096;
    inputs.submit = [&](std::function<void(int, int)> progress) -> base::Future<void> {
        return [](evidence::RelayClient& client, QString path, std::function<void(int, int)> progress)
                   -> base::Task<void> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw base::StateError(QStringLiteral("cannot read the package"));
            const QByteArray whole = file.readAll();
            const QString sha = base::sha256Hex(whole);
            const int count = int((whole.size() + kChunk - 1) / kChunk);
            for (int index = 0; index < count; ++index) {
                base::Future<QByteArray> sent = client.uploadPackageChunk(
                    QStringLiteral("write-token"), whole.mid(index * kChunk, kChunk), count, index,
                    QStringLiteral("run"), sha);
                co_await sent;
                progress(index + 1, count);
            }
        }(client, packagePath, [&, progress](int sent, int total) {
            reports.emplace_back(sent, total);
            progress(sent, total);
        });
    };
    auto* screen = push(new ui::SubmissionResultScreen(inputs));
    EXPECT_EQ(screen->submitState(), ui::SubmitState::Sending);
    loop.runUntil([&] { return screen->submitState() != ui::SubmitState::Sending; });
    ASSERT_EQ(screen->submitState(), ui::SubmitState::Failed);
    EXPECT_FALSE(screen->errorText().isEmpty());
    EXPECT_TRUE(reports.empty());

    screen->retryButton()->click();
    loop.runUntil([&] { return screen->submitState() != ui::SubmitState::Sending; });
    ASSERT_EQ(screen->submitState(), ui::SubmitState::Sent);
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(screen->secondsLeft(), 90);
    ASSERT_TRUE(relay.waitForRecords(4));
    const std::vector<testsupport::RelayRecord> records = relay.records();
    QByteArray received;
    for (std::size_t i = 1; i < records.size(); ++i)
        received += records[i].body;
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(QFile::exists(packagePath));
}

TEST_F(SessionScreensTest, WithoutRelayTheCountdownStartsAndWithoutPackageOnlyQuitIsOffered)
{
    ui::SubmissionResultInputs inputs;
    inputs.package = QStringLiteral("/tmp/elsewhere/run.vqe");
    inputs.savedElsewhere = true;
    QStringList shown;
    inputs.showInFolder = [&](const QString& path) { shown.append(path); };
    auto* screen = push(new ui::SubmissionResultScreen(inputs));
    EXPECT_EQ(screen->submitState(), ui::SubmitState::None);
    EXPECT_EQ(screen->secondsLeft(), 90);
    EXPECT_FALSE(screen->findChild<QLabel*>(QStringLiteral("savedElsewhere"))->isHidden());
    screen->showInFolderButton()->click();
    EXPECT_EQ(shown, QStringList{QStringLiteral("/tmp/elsewhere/run.vqe")});
    loop.advance(1s);
    EXPECT_EQ(screen->secondsLeft(), 89);  // the file manager does not hold the count
    root->pages().pop();
    loop.runUntilIdle();

    ui::SubmissionResultInputs none;
    auto* failed = push(new ui::SubmissionResultScreen(none));
    EXPECT_FALSE(failed->secondsLeft());
    EXPECT_TRUE(failed->showInFolderButton()->isHidden());
    EXPECT_TRUE(failed->retryButton()->isHidden());
    EXPECT_TRUE(failed->quitButton()->isEnabled());
    EXPECT_TRUE(labelText(failed, QStringLiteral("sealingError")).startsWith(QStringLiteral("The evidence package could not be created.")));
    loop.advance(200s);
    EXPECT_FALSE(guardCalls.contains(QStringLiteral("quit")));
    failed->quitButton()->click();
    loop.runUntil([&] { return guardCalls.contains(QStringLiteral("quit")); });
}

// ---- Recovery notice ----

ui::EarlierPackage earlier(const QString& name, std::optional<QString> relay, bool interrupted = true)
{
    ui::EarlierPackage package;
    package.packagePath = QStringLiteral("/home/candidate/Documents/Varnoquin/") + name;
    package.runId = name;
    package.interrupted = interrupted;
    package.descriptor.relayUrl = relay;
    if (relay)
        package.descriptor.relayWriteToken = QStringLiteral("write-token");
    return package;
}

TEST_F(SessionScreensTest, RecoveryNoticeSubmitsSideBySideAndEnablesOkWhenAllEnded)
{
    std::vector<QString> submitted;
    std::map<QString, base::Completer<void>> uploads;
    auto submit = [&](const ui::EarlierPackage& package) {
        submitted.push_back(package.runId);
        return uploads[package.runId].future();
    };
    std::vector<ui::EarlierPackage> packages{
        earlier(QStringLiteral("a.vqe"), QStringLiteral("https://relay.example.edu/")),
        earlier(QStringLiteral("b.vqe"), std::nullopt, false),
        earlier(QStringLiteral("c.vqe"), QStringLiteral("http://relay.example.edu/")),  // http elsewhere: not used
        earlier(QStringLiteral("d.vqe"), QStringLiteral("http://127.0.0.1:8080/")),
    };
    base::Future<void> closed = ui::showRecoveryNotice(root, packages, submit);
    auto* dialog = qobject_cast<ui::RecoveryNoticeDialog*>(openDialog(QStringLiteral("recoveryNoticeDialog")));
    ASSERT_NE(dialog, nullptr);
    loop.runUntil([&] { return submitted.size() == 2; });
    EXPECT_EQ(submitted, (std::vector<QString>{QStringLiteral("a.vqe"), QStringLiteral("d.vqe")}));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Evidence from an earlier session has been packaged"));
    EXPECT_TRUE(dialog->causeText().startsWith(QStringLiteral("Varnoquin was closed before a session ended.")));
    EXPECT_EQ(labelText(dialog, QStringLiteral("packagePath2")), QStringLiteral("/home/candidate/Documents/Varnoquin/c.vqe"));
    EXPECT_EQ(dialog->statusText(0), QStringLiteral("Submitting to your examiner…"));
    EXPECT_EQ(dialog->statusText(1), QStringLiteral("Submit it as instructed by your examiner."));
    EXPECT_EQ(dialog->statusText(2), QStringLiteral("Submit it as instructed by your examiner."));
    EXPECT_FALSE(dialog->okButton()->isEnabled());

    uploads[QStringLiteral("a.vqe")].complete();
    loop.runUntil([&] { return dialog->status(0) == ui::RecoveryNoticeDialog::PackageStatus::Submitted; });
    EXPECT_EQ(dialog->statusText(0), QStringLiteral("Submitted to your examiner."));
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    uploads[QStringLiteral("d.vqe")].fail(std::make_exception_ptr(base::StateError(QStringLiteral("refused"))));
    loop.runUntil([&] { return dialog->status(3) == ui::RecoveryNoticeDialog::PackageStatus::Failed; });
    EXPECT_EQ(dialog->statusText(3),
              QStringLiteral("Automatic submission did not succeed; submit it as instructed by your examiner."));
    EXPECT_TRUE(dialog->okButton()->isEnabled());
    dialog->okButton()->click();
    EXPECT_TRUE(loop.runUntilComplete(closed));
}

TEST_F(SessionScreensTest, RecoveryNoticeWithoutRelaysAndNoInterruptedRun)
{
    int submits = 0;
    auto submit = [&](const ui::EarlierPackage&) {
        ++submits;
        return base::Future<void>::ready();
    };
    ui::RecoveryNoticeDialog dialog({earlier(QStringLiteral("x.vqe"), std::nullopt, false)}, submit, root);
    dialog.show();
    loop.runUntilIdle();
    EXPECT_EQ(submits, 0);
    EXPECT_EQ(dialog.causeText(), QStringLiteral("Last time the evidence package could not be saved. It has been packaged now."));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
}

}  // namespace
