// Every screen and dialog at the window's default size, in each of the eight
// languages: the caption bar covers no control, no scroll bar shows where
// the content fits, and the request code shows whole.
#include "core/legal_notices.h"
#include "core/settings.h"
#include "session/request_codes.h"
#include "session/resume_store.h"
#include "ui/about_page.h"
#include "ui/application_root.h"
#include "ui/caption_bar.h"
#include "ui/device_check_screen.h"
#include "ui/examiner_approval_dialog.h"
#include "ui/page_stack.h"
#include "ui/join_screen.h"
#include "ui/quit_dialog.h"
#include "ui/recovery_notice_dialog.h"
#include "ui/running_session_screen.h"
#include "ui/session_in_progress_dialog.h"
#include "ui/session_opening.h"
#include "ui/settings_dialog.h"
#include "ui/submission_result_screen.h"
#include "ui_fixture.h"

#include "base/json.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>

#include <zlib.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

session::SessionDescriptor sampleDescriptor()
{
    session::SessionDescriptor d;
    d.sessionId = QStringLiteral("final-exam-2026");
    d.title = QStringLiteral("Final exam in linear algebra");
    d.createdAt = QStringLiteral("2026-05-01T08:00:00.000Z");
    d.examinerName = QStringLiteral("Dr. Lin");
    d.examinerPublicKey = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
    d.examinerFingerprint = QStringLiteral("ab12-cd34");
    d.durationMinutes = 90;
    return d;
}

QString examLink()
{
    const QByteArray json = QByteArray::fromStdString(base::compactJson(session::writeSessionFile(sampleDescriptor())));
    uLongf size = compressBound(json.size());
    QByteArray packed(static_cast<qsizetype>(size), '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(json.constData()),
             json.size());
    packed.resize(static_cast<qsizetype>(size));
    return QStringLiteral("varnoquin://join/")
           + QString::fromLatin1(packed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A session that has run for a while, as the running-session screen shows it.
class ShownSession : public ui::RunningSession {
public:
    explicit ShownSession(base::WallTime start)
        : m_start(start)
    {
    }
    QString title() const override { return QStringLiteral("Final exam in linear algebra"); }
    QString examinerName() const override { return QStringLiteral("Dr. Lin"); }
    QString mode() const override { return QStringLiteral("exam"); }
    QString examUrl() const override { return QStringLiteral("https://exam.example.edu/quiz"); }
    std::optional<QString> examAccessCode() const override { return QStringLiteral("K7Q-42"); }
    bool speechDetection() const override { return true; }
    bool keyboardSoundDetection() const override { return true; }
    base::WallTime countingStart() const override { return m_start; }
    std::optional<base::WallTime> deadline() const override { return m_start + 90min; }
    bool isEnding() const override { return false; }
    std::int64_t eventsLogged() const override { return 1234; }
    std::int64_t screenshotsTaken() const override { return 56; }
    bool microphoneMonitoringStarted() const override { return true; }
    bool modelServiceStarted() const override { return true; }
    base::Future<void> finishSession() override { return m_finished.future(); }
    bool openExamPage() override { return true; }
    void setResultScreenOpener(std::function<void()>) override {}
    ui::SubmissionResultInputs endResult() override { return {}; }

private:
    base::WallTime m_start;
    base::Completer<void> m_finished;
};

// What a screen is, how to bring it up over the root, and whether its content
// may be taller than the window at the default size.
struct Screen {
    const char* name;
    bool mayScroll;
    std::function<QWidget*()> open;  // the page or dialog now shown
};

class ScreenLayoutTest : public UiTest {
protected:
    static constexpr QSize kDefaultSize{1360, 860};

    void SetUp() override
    {
        UiTest::SetUp();
        ui::resetDeviceCheckServices();
        ui::deviceCheckServices().assessRow = [this](ui::DeviceCheckRow) { return m_neverMeasured.future(); };
        core::resetLegalNotices();
        core::registerLegalNotices(QStringLiteral(VQ_DIST_DIR "/data"));
        loop.setWallTime(kNow);
    }
    void TearDown() override
    {
        UiTest::TearDown();
        ui::resetDeviceCheckServices();
        core::resetLegalNotices();
    }

    ui::ApplicationRoot* showRoot()
    {
        auto* root = new ui::ApplicationRoot(std::nullopt);
        root->resize(kDefaultSize);
        root->show();
        loop.runUntilIdle();
        return root;
    }

    QWidget* push(ui::ApplicationRoot* root, QWidget* page)
    {
        root->pages().push(page);
        loop.runUntilIdle();
        return page;
    }

    QWidget* dialogNamed(const QString& name)
    {
        QDialog* dialog = openDialog(name);
        EXPECT_NE(dialog, nullptr) << name.toStdString();
        loop.runUntilIdle();
        return dialog;
    }

    controller::ContinuationPrompt approvalPrompt()
    {
        session::RequestCode request;
        request.sessionId = QStringLiteral("final-exam-2026");
        request.studentId = QStringLiteral("S-2026-000417");
        request.name = QStringLiteral("Maria Fernanda Oliveira da Costa");
        request.requestId = QStringLiteral("0123456789abcdef");
        request.count = 3;
        request.createdAt = QStringLiteral("2026-05-04T09:03:07.250Z");
        session::SessionTimeStatus status;
        status.interruptions = 3;
        status.allowed = 2;
        return controller::ContinuationPrompt{sampleDescriptor(), status, QStringLiteral("approval"), request,
                                              QString(), session::resumeFileIn(m_folder.path())};
    }

    std::vector<Screen> screens(ui::ApplicationRoot* root)
    {
        return {
            {"home", false, [root] { return root->pages().top(); }},
            {"about", false,
             [this, root] {
                 ui::openAboutPage();
                 loop.runUntilIdle();
                 return root->pages().top();
             }},
            {"open-source notices", false, [this, root] { return push(root, new ui::OpenSourceNoticesPage); }},
            {"one notice's text", true,
             [this, root] {
                 const std::vector<core::LegalNotice> notices = core::allLegalNotices();
                 return push(root, new ui::LegalNoticePage(notices.front().packageName, notices.front().text));
             }},
            {"join, nothing opened", false, [this, root] { return push(root, new ui::JoinScreen); }},
            // The consent form runs below the fold at this size.
            {"join, exam link opened", true,
             [this, root] {
                 auto* join = push(root, new ui::JoinScreen(core::JoinTarget{core::JoinTarget::Kind::ExamLink,
                                                                              examLink()}));
                 loop.runUntil([join] { return join->findChild<QLineEdit*>() && join->findChild<QLineEdit*>()->isVisible(); },
                               5s);
                 return join;
             }},
            {"device check", false, [this, root] { return push(root, new ui::DeviceCheckScreen); }},
            {"running session", false,
             [this, root] {
                 return push(root, new ui::RunningSessionScreen(std::make_shared<ShownSession>(kNow - 25min)));
             }},
            {"submission result", false,
             [this, root] {
                 ui::SubmissionResultInputs inputs;
                 inputs.package = QStringLiteral("/home/candidate/Documents/Varnoquin/final-exam-2026-S-2026-000417.vqe");
                 return push(root, new ui::SubmissionResultScreen(inputs));
             }},
            {"settings dialog", false,
             [this, root] {
                 ui::SettingsDialog::open(root);
                 return dialogNamed(QStringLiteral("settingsDialog"));
             }},
            {"examiner approval dialog", false,
             [this, root] {
                 m_pending.push_back(ui::showExaminerApprovalDialog(root, approvalPrompt()));
                 return dialogNamed(QStringLiteral("examinerApprovalDialog"));
             }},
            {"paste link dialog", false,
             [this, root] {
                 auto* dialog = new ui::PasteLinkDialog(root);
                 m_pendingLink.push_back(dialog->ask());
                 loop.runUntilIdle();
                 return dialog;
             }},
            {"quit dialog", false,
             [this] {
                 m_pendingVoid.push_back(ui::confirmQuit());
                 loop.runUntilIdle();
                 for (QWidget* widget : QApplication::topLevelWidgets()) {
                     if (qobject_cast<QDialog*>(widget) && widget->isVisible())
                         return widget;
                 }
                 return static_cast<QWidget*>(nullptr);
             }},
            {"session in progress dialog", false,
             [this, root] {
                 m_pendingVoid.push_back(ui::showSessionInProgressDialog(root));
                 loop.runUntilIdle();
                 for (QWidget* widget : QApplication::topLevelWidgets()) {
                     if (qobject_cast<QDialog*>(widget) && widget->isVisible())
                         return widget;
                 }
                 return static_cast<QWidget*>(nullptr);
             }},
            {"recovery notice", false,
             [this, root] {
                 ui::EarlierPackage earlier;
                 earlier.packagePath =
                     QStringLiteral("/home/candidate/Documents/Varnoquin/final-exam-2026-S-2026-000417.vqe");
                 earlier.descriptor = sampleDescriptor();
                 earlier.runId = QStringLiteral("run-1");
                 auto* dialog = new ui::RecoveryNoticeDialog({earlier, earlier}, {}, root);
                 dialog->show();
                 loop.runUntilIdle();
                 return dialog;
             }},
        };
    }

    const base::WallTime kNow = base::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 5 / 4)) + 9h;
    QTemporaryDir m_folder;
    base::Completer<ui::CheckRow> m_neverMeasured;
    std::vector<base::Future<bool>> m_pending;
    std::vector<base::Future<std::optional<QString>>> m_pendingLink;
    std::vector<base::Future<void>> m_pendingVoid;
};

bool isControl(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return !label->text().isEmpty() || !label->pixmap().isNull();
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget)
           || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractScrollArea*>(widget)
           || qobject_cast<const QProgressBar*>(widget);
}

// The visible scroll bars inside `widget`, named by the scroll area they belong to.
QStringList shownScrollBars(QWidget* widget, bool verticalAllowed)
{
    QStringList shown;
    for (QScrollBar* bar : widget->findChildren<QScrollBar*>()) {
        if (!bar->isVisible() || (verticalAllowed && bar->orientation() == Qt::Vertical))
            continue;
        QWidget* owner = bar->parentWidget();
        while (owner && !qobject_cast<QAbstractScrollArea*>(owner))
            owner = owner->parentWidget();
        shown.append(QStringLiteral("%1 %2 (range %3)")
                         .arg(bar->orientation() == Qt::Vertical ? QStringLiteral("vertical")
                                                                 : QStringLiteral("horizontal"),
                              owner ? owner->objectName() + QLatin1Char(' ') + owner->metaObject()->className()
                                    : QStringLiteral("?"))
                         .arg(bar->maximum()));
    }
    return shown;
}

}  // namespace

TEST_F(ScreenLayoutTest, EveryScreenFitsInEveryLanguage)
{
    for (const QString& language : core::appLanguages()) {
        core::selectedLanguage().setValue(language);
        ui::ApplicationRoot* root = showRoot();
        ASSERT_EQ(root->size(), kDefaultSize);
        auto* bar = root->findChild<ui::CaptionBar*>();
        ASSERT_NE(bar, nullptr);
        const QRect caption(bar->mapToGlobal(QPoint(0, 0)), bar->size());
        ASSERT_EQ(caption.height(), ui::CaptionBar::kHeight);
        ASSERT_EQ(caption.width(), kDefaultSize.width());

        for (const Screen& screen : screens(root)) {
            SCOPED_TRACE(language.toStdString() + ": " + screen.name);
            QWidget* shown = screen.open();
            ASSERT_NE(shown, nullptr);
            loop.runUntilIdle();
            const bool isPage = !shown->isWindow();
            if (isPage) {
                EXPECT_EQ(root->pages().top(), shown);
                for (QWidget* child : shown->findChildren<QWidget*>()) {
                    if (!child->isVisible() || !isControl(child))
                        continue;
                    const QRect area(child->mapToGlobal(QPoint(0, 0)), child->size());
                    EXPECT_FALSE(area.intersects(caption))
                        << child->metaObject()->className() << " " << child->objectName().toStdString()
                        << " lies under the caption bar at y " << child->mapTo(root, QPoint(0, 0)).y();
                }
            } else {
                EXPECT_LE(shown->height(), kDefaultSize.height()) << "the dialog is taller than the window";
            }
            const QStringList bars = shownScrollBars(shown, screen.mayScroll);
            EXPECT_TRUE(bars.isEmpty()) << bars.join(QStringLiteral("; ")).toStdString();
            if (auto* code = shown->findChild<ui::RequestCodeView*>(QStringLiteral("requestCode"))) {
                EXPECT_TRUE(code->isShownWhole());
                EXPECT_TRUE(code->isVisible());
                EXPECT_GE(code->mapTo(shown, QPoint(0, code->height())).y(), 0);
            }
            if (isPage) {
                while (root->pages().count() > 1)
                    root->pages().pop();
            } else {
                shown->close();
            }
            loop.runUntilIdle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        delete root;
        loop.runUntilIdle();
    }
}
