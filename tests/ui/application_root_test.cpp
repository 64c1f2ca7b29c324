#include "ui/application_root.h"

#include "base/json.h"
#include "core/app_main.h"
#include "session/session_descriptor.h"
#include "support/address_space_limit.h"
#include "ui/app_startup.h"
#include "ui/join_screen.h"
#include "ui/page_stack.h"
#include "ui/quit_dialog.h"
#include "ui_fixture.h"

#include <QLayout>

#include <zlib.h>

namespace {

class ApplicationRootTest : public UiTest {};

QString sampleExamLink(const QString& title)
{
    session::SessionDescriptor d;
    d.sessionId = QStringLiteral("final-exam-2026");
    d.title = title;
    d.createdAt = QStringLiteral("2026-05-01T08:00:00.000Z");
    d.examinerName = QStringLiteral("Dr. Lin");
    d.examinerPublicKey = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
    const QByteArray json = QByteArray::fromStdString(base::compactJson(session::writeSessionFile(d)));
    uLongf size = compressBound(json.size());
    QByteArray packed(static_cast<qsizetype>(size), '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(json.constData()),
             json.size());
    packed.resize(static_cast<qsizetype>(size));
    return QStringLiteral("varnoquin://join/")
           + QString::fromLatin1(packed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

TEST_F(ApplicationRootTest, ShowsTheHomeScreenAndRoutesTheOpenArgumentAfterItsFirstFrame)
{
    auto* root = new ui::ApplicationRoot(QStringLiteral("  VARNOQUIN://join/abc"));
    EXPECT_EQ(ui::ApplicationRoot::current(), root);
    EXPECT_EQ(root->pages().top()->objectName(), QStringLiteral("homeScreen"));
    EXPECT_EQ(root->pages().count(), 1);
    loop.runUntilIdle();
    // Nothing is routed before the root has been drawn.
    EXPECT_EQ(root->pages().count(), 1);

    root->show();
    ASSERT_TRUE(loop.runUntil([&] { return root->pages().count() == 2; }, std::chrono::seconds(30)));
    auto* join = qobject_cast<ui::JoinScreen*>(root->pages().top());
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->target(),
              (core::JoinTarget{core::JoinTarget::Kind::ExamLink, QStringLiteral("  VARNOQUIN://join/abc")}));

    delete root;
    EXPECT_EQ(core::appState().navigatorKey.currentState(), nullptr);
}

TEST_F(ApplicationRootTest, WhileASessionRunsAnOpenArgumentOnlyShowsTheDialog)
{
    auto* root = new ui::ApplicationRoot(std::nullopt);
    root->show();
    core::appState().sessionGuardActive = true;
    auto opened = core::openSessionArgument(QStringLiteral("/tmp/b.Varnoquin-Session"));
    QDialog* dialog = openDialog(QStringLiteral("sessionInProgressDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(labelText(dialog, QStringLiteral("title")), QStringLiteral("A session is in progress"));
    EXPECT_EQ(labelText(dialog, QStringLiteral("content")),
              QStringLiteral("Finish the current session before opening another one."));
    EXPECT_EQ(buttonTexts(dialog), QStringList{QStringLiteral("OK")});
    EXPECT_FALSE(opened.isReady());
    click(dialog, QStringLiteral("OK"));
    ASSERT_TRUE(loop.runUntilComplete(opened));
    EXPECT_EQ(root->pages().count(), 1);
}

TEST_F(ApplicationRootTest, QuitConfirmationSendsTheChosenGuardCall)
{
    // Without a root there is nobody to ask.
    auto direct = ui::confirmQuit();
    ASSERT_TRUE(loop.runUntilComplete(direct));
    EXPECT_EQ(guardCalls, QStringList{QStringLiteral("quit")});
    guardCalls.clear();

    auto* root = new ui::ApplicationRoot(std::nullopt);
    root->show();
    const struct {
        const char* button;
        QStringList calls;
    } cases[] = {
        {"Cancel", {}},
        {"Minimize", {QStringLiteral("minimize")}},
        {"Quit", {QStringLiteral("quit")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        guardCalls.clear();
        auto asked = ui::confirmQuit();
        QDialog* dialog = openDialog(QStringLiteral("quitDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText(dialog, QStringLiteral("title")), QStringLiteral("Quit Varnoquin?"));
        EXPECT_EQ(labelText(dialog, QStringLiteral("content")), QStringLiteral("No exam or interview is in progress."));
        EXPECT_EQ(buttonTexts(dialog),
                  (QStringList{QStringLiteral("Cancel"), QStringLiteral("Minimize"), QStringLiteral("Quit")}));
        // A second close while the dialog is open asks nothing more.
        auto again = ui::confirmQuit();
        EXPECT_TRUE(again.isReady());
        click(dialog, QString::fromLatin1(c.button));
        ASSERT_TRUE(loop.runUntilComplete(asked));
        loop.runUntilIdle();
        EXPECT_EQ(guardCalls, c.calls);
    }
}

TEST_F(ApplicationRootTest, DialogsSpeakTheChosenLanguage)
{
    core::selectedLanguage().setValue(QStringLiteral("zh"));
    auto* root = new ui::ApplicationRoot(std::nullopt);
    root->show();
    auto asked = ui::confirmQuit();
    QDialog* quit = openDialog(QStringLiteral("quitDialog"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(labelText(quit, QStringLiteral("title")), QStringLiteral("退出瓦诺？"));
    EXPECT_EQ(labelText(quit, QStringLiteral("content")), QStringLiteral("当前没有进行中的考试或面试。"));
    EXPECT_EQ(buttonTexts(quit), (QStringList{QStringLiteral("取消"), QStringLiteral("最小化"), QStringLiteral("退出")}));
    click(quit, QStringLiteral("取消"));
    ASSERT_TRUE(loop.runUntilComplete(asked));

    auto shown = root->showSessionInProgressDialog();
    QDialog* busy = openDialog(QStringLiteral("sessionInProgressDialog"));
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(labelText(busy, QStringLiteral("title")), QStringLiteral("本场次仍在进行"));
    EXPECT_EQ(labelText(busy, QStringLiteral("content")), QStringLiteral("请先结束当前场次，再打开另一场。"));
    EXPECT_EQ(buttonTexts(busy), QStringList{QStringLiteral("确定")});
    click(busy, QStringLiteral("确定"));
    ASSERT_TRUE(loop.runUntilComplete(shown));
}

TEST_F(ApplicationRootTest, MountedRootFillsTheHostsContentArea)
{
    auto* host = new QWidget;
    host->resize(640, 400);
    host->show();
    core::AppUi hooks = ui::makeAppUi(host);
    hooks.ensureReady();
    hooks.mountRoot(std::nullopt);
    auto* root = host->findChild<ui::ApplicationRoot*>();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(host->layout(), nullptr);
    loop.runUntil([&] { return root->size() == host->size(); }, std::chrono::seconds(30));
    EXPECT_EQ(root->geometry(), host->rect());
    EXPECT_TRUE(root->isVisible());
}

TEST_F(ApplicationRootTest, HandingOverTheShownLinkReplacesItsJoinPageAndKeepsMemoryLevel)
{
    auto* root = new ui::ApplicationRoot(std::nullopt);
    root->show();
    const QString link = sampleExamLink(QStringLiteral("Final exam"));
    const auto handOver = [&](const QString& argument) {
        auto opened = core::openSessionArgument(argument);
        ASSERT_TRUE(loop.runUntilComplete(opened));
        loop.runUntilIdle();
        // The replaced page goes with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    std::size_t warm = 0;
    for (int i = 1; i <= 200; ++i) {
        // Blanks around a link do not make it another one.
        handOver(i % 2 ? link : QStringLiteral("  ") + link + QStringLiteral("\n"));
        ASSERT_EQ(root->pages().count(), 2) << i;
        auto* join = qobject_cast<ui::JoinScreen*>(root->pages().top());
        ASSERT_NE(join, nullptr);
        ASSERT_TRUE(join->loadedSession()) << i;
        if (i == 20)
            warm = testsupport::residentBytes();
    }
    // Each page stacked took about a megabyte; 180 of them would show.
    EXPECT_LT(testsupport::residentBytes(), warm + (std::size_t{24} << 20));

    // Another link opens a join page of its own on top.
    handOver(sampleExamLink(QStringLiteral("Another exam")));
    EXPECT_EQ(root->pages().count(), 3);
    delete root;
}
