#include "base/errors.h"
#include "base/json.h"
#include "core/app_main.h"
#include "core/legal_notices.h"
#include "core/settings.h"
#include "core/text_lookup.h"
#include "ui/about_page.h"
#include "ui/application_root.h"
#include "ui/brand.h"
#include "ui/error_text.h"
#include "ui/home_screen.h"
#include "ui/home_startup.h"
#include "ui/join_screen.h"
#include "ui/language_picker.h"
#include "ui/page_stack.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

class ScreensTest : public UiTest {
protected:
    ui::ApplicationRoot* showRoot(std::optional<QString> argument = std::nullopt)
    {
        auto* root = new ui::ApplicationRoot(std::move(argument));
        root->resize(1000, 700);
        root->show();
        return root;
    }
    static ui::HomeScreen* homeOf(ui::ApplicationRoot* root)
    {
        return qobject_cast<ui::HomeScreen*>(root->pages().widget(0));
    }
    static base::Json settingsFile()
    {
        QFile file(UiTest::dataRoot() + QStringLiteral("/app-settings.json"));
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return base::parseJson(file.readAll());
    }
};

}  // namespace

TEST_F(ScreensTest, RootFollowsTheChosenLanguageWithoutLosingItsPages)
{
    ui::ApplicationRoot* root = showRoot();
    ui::HomeScreen* home = homeOf(root);
    ASSERT_NE(home, nullptr);
    ui::openAboutPage();
    ASSERT_EQ(root->pages().count(), 2);
    EXPECT_EQ(home->joinCard()->title(), QStringLiteral("Take an exam or interview"));

    core::selectedLanguage().setValue(QStringLiteral("ja"));
    EXPECT_EQ(root->language(), QStringLiteral("ja"));
    EXPECT_EQ(root->locale().language(), QLocale::Japanese);
    EXPECT_EQ(root->pages().count(), 2);
    EXPECT_EQ(home->joinCard()->title(),
              core::translateText(QStringLiteral("ja"), QStringLiteral("Take an exam or interview"), {}));
    EXPECT_NE(home->joinCard()->title(), QStringLiteral("Take an exam or interview"));
    auto* title = root->pages().top()->findChild<QLabel*>(QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font().families().value(1), QStringLiteral("Yu Gothic UI"));

    core::selectedLanguage().setValue(QStringLiteral("zh-Hant"));
    EXPECT_EQ(root->locale().script(), QLocale::TraditionalHanScript);
    EXPECT_EQ(title->font().families().value(1), QStringLiteral("Microsoft JhengHei UI"));
    auto* edition = root->pages().top()->findChild<QLabel*>(QStringLiteral("edition"));
    ASSERT_NE(edition, nullptr);
    EXPECT_EQ(edition->text(), QStringLiteral("瓦諾應考端 0.4.14"));

    core::selectedLanguage().setValue(QStringLiteral("en"));
    EXPECT_EQ(title->font().families().value(1), QStringLiteral("Microsoft YaHei UI"));
    EXPECT_EQ(title->text(), QStringLiteral("About"));
    EXPECT_EQ(ui::localeForLanguage(QStringLiteral("zh")).script(), QLocale::SimplifiedHanScript);
    EXPECT_EQ(ui::supportedLocales().size(), 8);
}

TEST_F(ScreensTest, StartupShowsTheRecoveryNoticeBeforeOpeningTheArgument)
{
    const struct {
        const char* argument;
        bool joins;
    } cases[] = {
        {"/home/a/exam.varnoquin-session", true},
        {"/home/a/EXAM.VARNOQUIN-SESSION", false},  // exact at start; a hand-over ignores case
        {"  VARNOQUIN://JOIN/abc  ", true},
        {"/home/a/notes.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        QStringList steps;
        base::Completer<void> noticeClosed;
        ui::HomeStartupServices& services = ui::homeStartupServices();
        services.recoverInterruptedRuns = [&] {
            steps.append(QStringLiteral("recover"));
            return base::Future<std::vector<ui::EarlierPackage>>::ready({ui::EarlierPackage{}});
        };
        services.showRecoveryNotice = [&](QWidget*, std::vector<ui::EarlierPackage> packages) {
            steps.append(QStringLiteral("notice %1").arg(packages.size()));
            return noticeClosed.future();
        };
        services.openJoinScreen = [&](QWidget*, QString argument, bool isLink) {
            steps.append((isLink ? QStringLiteral("link ") : QStringLiteral("file ")) + argument);
            return base::Future<void>::ready();
        };
        ui::ApplicationRoot* root = showRoot(QString::fromUtf8(c.argument));
        ASSERT_TRUE(loop.runUntil([&] { return steps.size() == 2; }));
        EXPECT_EQ(steps, (QStringList{QStringLiteral("recover"), QStringLiteral("notice 1")}));
        noticeClosed.complete();
        loop.runUntilIdle();
        if (c.joins) {
            ASSERT_TRUE(loop.runUntil([&] { return steps.size() == 3; }));
            EXPECT_TRUE(steps.back().endsWith(QString::fromUtf8(c.argument)));
        } else {
            EXPECT_EQ(steps.size(), 2);
        }
        delete root;
    }
    // The real join screen opens for a link on top of the home screen.
    ui::resetHomeStartupServices();
    ui::ApplicationRoot* root = showRoot(QStringLiteral("varnoquin://join/xyz"));
    ASSERT_TRUE(loop.runUntil([&] { return root->pages().count() == 2; }));
    EXPECT_NE(qobject_cast<ui::JoinScreen*>(root->pages().top()), nullptr);
}

TEST_F(ScreensTest, PendingReportsAreRetriedUntilNoneIsLeft)
{
    int pending = 2;
    std::vector<std::chrono::seconds> passes;
    const auto start = loop.now();
    ui::HomeStartupServices& services = ui::homeStartupServices();
    services.pendingReportCount = [&](QString) { return base::Future<int>::ready(pending); };
    services.deliverPendingReports = [&](QString) {
        passes.push_back(std::chrono::duration_cast<std::chrono::seconds>(loop.now() - start));
        return base::Future<int>::ready(pending);
    };
    ui::ApplicationRoot* root = showRoot();
    ui::HomeScreen* home = homeOf(root);
    ASSERT_TRUE(loop.runUntil([&] { return passes.size() == 1; }));
    EXPECT_TRUE(home->startup().isRetryTimerRunning());
    loop.advance(std::chrono::seconds(45));
    loop.runUntilIdle();
    loop.advance(std::chrono::seconds(75));
    loop.runUntilIdle();
    loop.advance(std::chrono::seconds(120));
    loop.runUntilIdle();
    using std::chrono::seconds;
    EXPECT_EQ(passes, (std::vector<seconds>{seconds(0), seconds(45), seconds(120), seconds(240)}));
    pending = 0;
    loop.advance(std::chrono::seconds(120));
    loop.runUntilIdle();
    EXPECT_EQ(passes.size(), 4u);  // nothing pending: no delivery
    pending = 1;
    loop.advance(std::chrono::seconds(240));
    loop.runUntilIdle();
    EXPECT_EQ(passes.size(), 6u);
    services.deliverPendingReports = [&](QString) { return base::Future<int>::ready(0); };
    loop.advance(std::chrono::seconds(120));
    loop.runUntilIdle();
    EXPECT_FALSE(home->startup().isRetryTimerRunning());
    delete root;
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(ScreensTest, ErrorTextsFollowTheInterfaceLanguage)
{
    const struct {
        const char* message;
        const char* language;
        QString expected;
    } cases[] = {
        {"Exception: FormatException: 不是瓦诺的场次文件", "en", QStringLiteral("This is not a Varnoquin session file.")},
        {"Exception: FormatException: 不是瓦诺的场次文件", "zh", QStringLiteral("不是瓦诺的场次文件")},
        {"中转返回 503", "fr",
         core::translateText(QStringLiteral("fr"), QStringLiteral("The relay returned HTTP 503."), {})},
        {"中转返回 503", "en", QStringLiteral("The relay returned HTTP 503.")},
        {"中转连接失败：Connection refused", "en", QStringLiteral("Could not connect to the relay: Connection refused")},
        {"中转连接失败：Connection refused", "fr", QStringLiteral("Connexion au serveur relais impossible : Connection refused")},
        {"模型服务返回 500：first\nsecond", "en", QStringLiteral("The model service returned HTTP 500: first\nsecond")},
        {"端口 8080 已被占用，请换一个", "en", QStringLiteral("Port 8080 is already in use.")},
        {"某个没列出的错误", "ja", core::translateText(QStringLiteral("ja"), QStringLiteral("An internal error occurred."), {})},
        {"某个没列出的错误", "en", QStringLiteral("An internal error occurred.")},
        {"瓦诺晶出了问题", "zh", QStringLiteral("瓦诺出了问题")},
        {"FileSystemException: No such file or directory", "ko", QStringLiteral("No such file or directory")},
        {"ai: Bad state: HttpException: SocketException: boom", "en", QStringLiteral("SocketException: boom")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ui::localizeErrorMessage(QString::fromUtf8(c.message), QString::fromLatin1(c.language)),
                  c.expected);
    }
    EXPECT_NE(core::translateText(QStringLiteral("fr"), QStringLiteral("The relay returned HTTP 503."), {}),
              QStringLiteral("The relay returned HTTP 503."));
    EXPECT_TRUE(ui::containsChinese(QStringLiteral("a中b")));
    EXPECT_FALSE(ui::containsChinese(QStringLiteral("abc")));

    // Through a screen: its language, the program's error types.
    ui::ApplicationRoot* root = showRoot();
    core::selectedLanguage().setValue(QStringLiteral("zh"));
    EXPECT_EQ(ui::errorText(root, base::FormatError(QStringLiteral("不是瓦诺的考试链接"))),
              QStringLiteral("不是瓦诺的考试链接"));
    core::selectedLanguage().setValue(QStringLiteral("en"));
    EXPECT_EQ(ui::errorText(root, base::FormatError(QStringLiteral("不是瓦诺的考试链接"))),
              QStringLiteral("This is not a Varnoquin exam link."));
    const base::FileSystemError missing(QStringLiteral("open"), QStringLiteral("/x/y"),
                                        QStringLiteral("No such file or directory"));
    EXPECT_EQ(ui::errorText(root, missing), missing.message());
    const base::FileSystemError own(QStringLiteral("没有可以存证据包的文件夹"), QStringLiteral("/x"), QStringLiteral("e"));
    EXPECT_EQ(ui::errorText(root, own), QStringLiteral("No folder is available to save the evidence package."));
}

TEST_F(ScreensTest, LanguagePickerSavesTheChoice)
{
    core::selectedLanguage().setValue(std::nullopt);
    ui::ApplicationRoot* root = showRoot();
    ui::SettingsDialog* dialog = ui::SettingsDialog::open();
    ASSERT_NE(openDialog(QStringLiteral("settingsDialog")), nullptr);
    QComboBox* list = dialog->picker()->list();
    ASSERT_EQ(list->count(), 9);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(list->itemText(0), QStringLiteral("System (%1)").arg(ui::LanguagePicker::nativeName(ui::systemLanguage())));
    QStringList names;
    for (int i = 1; i < list->count(); ++i)
        names.append(list->itemText(i));
    EXPECT_EQ(names, (QStringList{QStringLiteral("English"), QStringLiteral("简体中文"), QStringLiteral("繁體中文"),
                                  QStringLiteral("Français"), QStringLiteral("Español"), QStringLiteral("Português"),
                                  QStringLiteral("日本語"), QStringLiteral("한국어")}));

    auto choose = [&](const QString& code) {
        const int index = list->findData(code);
        list->setCurrentIndex(index);
        Q_EMIT list->activated(index);
    };
    choose(QStringLiteral("fr"));
    EXPECT_EQ(core::selectedLanguage().value(), std::optional<QString>(QStringLiteral("fr")));
    EXPECT_EQ(root->language(), QStringLiteral("fr"));
    ASSERT_TRUE(loop.runUntil([&] { return settingsFile().is_object() && settingsFile().contains("language"); }));
    EXPECT_EQ(settingsFile()["language"], "fr");
    EXPECT_EQ(labelText(dialog, QStringLiteral("title")),
              core::translateText(QStringLiteral("fr"), QStringLiteral("Settings"), {}));

    choose(QStringLiteral("zh"));
    EXPECT_EQ(labelText(dialog, QStringLiteral("languageLabel")), QStringLiteral("界面语言"));
    EXPECT_EQ(list->itemText(0), QStringLiteral("跟随系统（%1）").arg(ui::LanguagePicker::nativeName(ui::systemLanguage())));

    choose(QStringLiteral("system"));
    EXPECT_EQ(core::selectedLanguage().value(), std::nullopt);
    ASSERT_TRUE(loop.runUntil([&] { return settingsFile().is_object() && !settingsFile().contains("language"); }));

    // A choice made elsewhere shows in the picker.
    core::selectedLanguage().setValue(QStringLiteral("ko"));
    EXPECT_EQ(list->currentData().toString(), QStringLiteral("ko"));
    click(dialog, core::translateText(QStringLiteral("ko"), QStringLiteral("Close"), {}));
    loop.runUntilIdle();
    EXPECT_EQ(findDialog(QStringLiteral("settingsDialog")), nullptr);
}

TEST_F(ScreensTest, AboutPageLeadsToTheNotices)
{
    // An installation with the voice model but no recogniser and no model server.
    QTemporaryDir data;
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("speech/vad-silero-v5")));
    QFile model(data.path() + QStringLiteral("/speech/vad-silero-v5/silero_vad_v5.onnx"));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.close();
    core::resetLegalNotices();
    core::registerLegalNotices(data.path());
    ui::ApplicationRoot* root = showRoot();
    ui::HomeScreen* home = homeOf(root);
    home->aboutButton()->click();
    ASSERT_EQ(root->pages().top()->objectName(), QStringLiteral("aboutPage"));
    QWidget* about = root->pages().top();
    EXPECT_EQ(labelText(about, QStringLiteral("edition")), QStringLiteral("Varnoquin Candidate 0.4.14"));
    EXPECT_TRUE(labelText(about, QStringLiteral("privacy")).startsWith(QStringLiteral("No account is required")));
    about->findChild<QPushButton*>(QStringLiteral("licences"))->click();
    QWidget* notices = root->pages().top();
    ASSERT_EQ(notices->objectName(), QStringLiteral("noticesPage"));
    EXPECT_EQ(labelText(notices, QStringLiteral("version")), QStringLiteral("0.4.14"));
    QStringList names;
    QList<QPushButton*> entries = notices->findChildren<QPushButton*>(QStringLiteral("noticeName"));
    for (auto* entry : entries)
        names.append(entry->text());
    ASSERT_EQ(names.size(), 9) << names.join(u'|').toStdString();
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("Qt 6")));
    EXPECT_TRUE(names[1].startsWith(QStringLiteral("OpenSSL 3")));
    EXPECT_TRUE(names.last().startsWith(QStringLiteral("Silero VAD")));
    const QString all = names.join(u'|');
    EXPECT_FALSE(all.contains(QStringLiteral("GoogleTest")));
    EXPECT_FALSE(all.contains(QStringLiteral("Moonshine")));
    EXPECT_FALSE(all.contains(QStringLiteral("llama.cpp")));

    // Each entry opens its licence text, and back returns to the list.
    entries.first()->click();
    QWidget* page = root->pages().top();
    ASSERT_EQ(page->objectName(), QStringLiteral("noticePage"));
    EXPECT_EQ(labelText(page, QStringLiteral("pageTitle")), names.first());
    auto* text = page->findChild<QPlainTextEdit*>(QStringLiteral("noticeText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
    page->findChild<QPushButton*>(QStringLiteral("back"))->click();
    EXPECT_EQ(root->pages().top(), notices);

    // A consumer that stops listening ends the sequence.
    int seen = 0;
    core::forEachLegalNotice([&](const core::LegalNotice&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);

    notices->findChild<QPushButton*>(QStringLiteral("back"))->click();
    EXPECT_EQ(root->pages().top()->objectName(), QStringLiteral("aboutPage"));
}

TEST_F(ScreensTest, HomeScreenButtonsAndMenuCommands)
{
    ui::ApplicationRoot* root = showRoot();
    ui::HomeScreen* home = homeOf(root);
    EXPECT_EQ(home->settingsButton()->toolTip(), QStringLiteral("Settings"));
    EXPECT_EQ(home->aboutButton()->toolTip(), QStringLiteral("About"));
    EXPECT_EQ(labelText(home, QStringLiteral("maker")), QStringLiteral("Pelmarovin Inc."));
    EXPECT_EQ(home->deviceCheckCard()->title(), QStringLiteral("Device check"));
    EXPECT_EQ(home->joinCard()->subtitle(), QStringLiteral("Open the exam link or session file provided by your examiner."));

    // Subtitles keep the secondary text colour through a change of language.
    core::selectedLanguage().setValue(QStringLiteral("ko"));
    core::selectedLanguage().setValue(QStringLiteral("en"));
    auto* subtitle = home->joinCard()->findChild<QLabel*>(QStringLiteral("actionSubtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->palette().color(QPalette::WindowText), root->lightTheme().secondaryTextColour());

    home->joinCard()->click();
    ASSERT_EQ(root->pages().count(), 2);
    EXPECT_NE(qobject_cast<ui::JoinScreen*>(root->pages().top()), nullptr);
    root->pages().pop();
    home->deviceCheckCard()->click();
    EXPECT_EQ(root->pages().top()->objectName(), QStringLiteral("deviceCheckScreen"));
    root->pages().pop();
    loop.runUntilIdle();

    home->settingsButton()->click();
    QDialog* settings = openDialog(QStringLiteral("settingsDialog"));
    ASSERT_NE(settings, nullptr);
    click(settings, QStringLiteral("Close"));
    loop.runUntilIdle();

    // The host's menu reaches the same screens, but not while a session runs.
    core::installHostCallHandler();
    auto viaMenu = hostGuard->invoke(QStringLiteral("menuCommand"), channel::Value("settings"));
    ASSERT_TRUE(loop.runUntilComplete(viaMenu));
    settings = openDialog(QStringLiteral("settingsDialog"));
    ASSERT_NE(settings, nullptr);
    click(settings, QStringLiteral("Close"));
    loop.runUntilIdle();
    core::appState().sessionGuardActive = true;
    auto ignored = hostGuard->invoke(QStringLiteral("menuCommand"), channel::Value("about"));
    ASSERT_TRUE(loop.runUntilComplete(ignored));
    EXPECT_EQ(root->pages().count(), 1);
    core::appState().sessionGuardActive = false;
    auto about = hostGuard->invoke(QStringLiteral("menuCommand"), channel::Value("about"));
    ASSERT_TRUE(loop.runUntilComplete(about));
    EXPECT_EQ(root->pages().top()->objectName(), QStringLiteral("aboutPage"));
}

TEST_F(ScreensTest, HomeContentScrollsInAShortWindow)
{
    ui::ApplicationRoot* root = showRoot();
    auto* scroll = root->findChild<QScrollArea*>(QStringLiteral("homeScroll"));
    ASSERT_NE(scroll, nullptr);
    root->resize(800, 900);
    loop.runUntilIdle();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    root->resize(800, 200);
    ASSERT_TRUE(loop.runUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));
}
