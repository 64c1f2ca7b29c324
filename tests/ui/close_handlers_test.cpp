#include "ui/close_handlers.h"

#include "core/app_main.h"
#include "ui/application_root.h"
#include "ui/quit_dialog.h"
#include "ui_fixture.h"

namespace {

// The root shown and start-up's close handling in place, as appMain leaves it.
class CloseTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        root = new ui::ApplicationRoot(std::nullopt);
        root->show();
        core::appState().defaultCloseHandler = [] { return ui::confirmQuit(); };
        core::installHostCallHandler();
    }

    // The host's close button: the guard hands the close to the application.
    void closeWindow() { hostGuard->invokeWithoutReply(QStringLiteral("closeRequested")); }

    int visibleDialogs(const QString& name)
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += widget->objectName() == name && widget->isVisible();
        return count;
    }

    ui::ApplicationRoot* root = nullptr;
};

}  // namespace

TEST_F(CloseTest, QuickClosesWhileIdleShowOneQuitDialog)
{
    closeWindow();
    closeWindow();
    closeWindow();
    QDialog* dialog = openDialog(QStringLiteral("quitDialog"));
    ASSERT_NE(dialog, nullptr);
    loop.runUntilIdle();
    EXPECT_EQ(visibleDialogs(QStringLiteral("quitDialog")), 1);
    click(dialog, QStringLiteral("Cancel"));
    loop.runUntilIdle();
    EXPECT_FALSE(guardCalls.contains(QStringLiteral("quit")));
    EXPECT_TRUE(root->isVisible());

    closeWindow();
    dialog = openDialog(QStringLiteral("quitDialog"));
    ASSERT_NE(dialog, nullptr);
    click(dialog, QStringLiteral("Quit"));
    ASSERT_TRUE(loop.runUntil([&] { return guardCalls.contains(QStringLiteral("quit")); }));
}

TEST_F(CloseTest, RunningSessionKeepsMonitoringInTheNotificationArea)
{
    bool ending = false;
    int endCalls = 0;
    int movedOn = 0;
    base::Completer<void> ended;
    auto enabled = ui::enableNotificationArea(QStringLiteral("Varnoquin · Algebra"));
    ASSERT_TRUE(loop.runUntilComplete(enabled));
    ASSERT_EQ(guardCalls, QStringList{QStringLiteral("enable")});
    EXPECT_EQ(guardArguments.back().toMap().find(QStringLiteral("tooltip"))->toString(),
              QStringLiteral("Varnoquin · Algebra"));
    EXPECT_TRUE(ui::isNotificationAreaModeOn());
    const int owner = 0;
    ui::installCloseHandler(&owner, ui::runningSessionCloseHandler({
                                        .isEnding = [&] { return ending; },
                                        .endSession =
                                            [&] {
                                                ending = true;
                                                ++endCalls;
                                                return ended.future();
                                            },
                                        .moveOn = [&] { ++movedOn; },
                                    }));

    guardCalls.clear();
    closeWindow();
    closeWindow();
    QDialog* dialog = openDialog(QStringLiteral("sessionCloseDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(labelText(dialog, QStringLiteral("title")), QStringLiteral("This session is still in progress"));
    EXPECT_EQ(buttonTexts(dialog), (QStringList{QStringLiteral("Cancel"), QStringLiteral("End and create package"),
                                                QStringLiteral("Keep running in the notification area")}));
    loop.runUntilIdle();
    EXPECT_EQ(visibleDialogs(QStringLiteral("sessionCloseDialog")), 1);
    click(dialog, QStringLiteral("Keep running in the notification area"));
    ASSERT_TRUE(loop.runUntil([&] { return guardCalls.contains(QStringLiteral("hideToTray")); }));
    EXPECT_TRUE(guardArguments.back().isMap());
    EXPECT_TRUE(guardArguments.back().toMap().isEmpty());

    closeWindow();
    dialog = openDialog(QStringLiteral("sessionCloseDialog"));
    ASSERT_NE(dialog, nullptr);
    click(dialog, QStringLiteral("End and create package"));
    ASSERT_TRUE(loop.runUntil([&] { return endCalls == 1; }));
    // While the session is ending a close does nothing.
    closeWindow();
    loop.runUntilIdle();
    EXPECT_EQ(visibleDialogs(QStringLiteral("sessionCloseDialog")), 0);
    EXPECT_EQ(visibleDialogs(QStringLiteral("quitDialog")), 0);
    EXPECT_EQ(movedOn, 0);
    ended.complete();
    ASSERT_TRUE(loop.runUntil([&] { return movedOn == 1; }));

    // Leaving the screen: the idle dialog is back.
    ui::removeCloseHandler(&owner);
    auto disabled = ui::disableNotificationArea();
    ASSERT_TRUE(loop.runUntilComplete(disabled));
    EXPECT_EQ(guardCalls.back(), QStringLiteral("disable"));
    EXPECT_FALSE(ui::isNotificationAreaModeOn());
    closeWindow();
    EXPECT_NE(openDialog(QStringLiteral("quitDialog")), nullptr);
}

TEST_F(CloseTest, SubmissionWarnsBeforeQuitting)
{
    const int owner = 0;
    ui::installCloseHandler(&owner, ui::submittingCloseHandler());
    const struct {
        const char* button;
        const char* call;
    } cases[] = {{"Keep waiting", nullptr}, {"Minimize", "minimize"}, {"Quit anyway", "quit"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        guardCalls.clear();
        closeWindow();
        QDialog* dialog = openDialog(QStringLiteral("submittingCloseDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText(dialog, QStringLiteral("title")),
                  QStringLiteral("The evidence package is still being submitted"));
        click(dialog, QString::fromLatin1(c.button));
        loop.runUntilIdle();
        if (c.call)
            ASSERT_TRUE(loop.runUntil([&] { return guardCalls.contains(QString::fromLatin1(c.call)); }));
        else
            EXPECT_TRUE(guardCalls.isEmpty());
    }
    // Another owner's removal leaves the handler; the own removal restores the idle dialog.
    const int other = 0;
    ui::removeCloseHandler(&other);
    closeWindow();
    QDialog* still = openDialog(QStringLiteral("submittingCloseDialog"));
    ASSERT_NE(still, nullptr);
    click(still, QStringLiteral("Keep waiting"));
    loop.runUntilIdle();
    ui::removeCloseHandler(&owner);
    closeWindow();
    EXPECT_NE(openDialog(QStringLiteral("quitDialog")), nullptr);
}

TEST_F(CloseTest, EndOfDesktopSessionAnswersSessionEnded)
{
    // Idle: answered at once.
    auto idle = hostGuard->invoke(QStringLiteral("endSession"));
    ASSERT_TRUE(loop.runUntilComplete(idle));
    EXPECT_EQ(guardCalls, QStringList{QStringLiteral("sessionEnded")});

    // During a session: after the session has ended.
    guardCalls.clear();
    base::Completer<void> finished;
    core::appState().endSessionHandler = [&] { return finished.future(); };
    auto during = hostGuard->invoke(QStringLiteral("endSession"));
    loop.runUntilIdle();
    EXPECT_TRUE(guardCalls.isEmpty());
    finished.complete();
    ASSERT_TRUE(loop.runUntilComplete(during));
    EXPECT_EQ(guardCalls, QStringList{QStringLiteral("sessionEnded")});
}
