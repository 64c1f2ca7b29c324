#include "ui/join_screen.h"

#include "base/async.h"
#include "base/diagnostics.h"
#include "base/task.h"
#include "core/text_pair.h"
#include "core/ui_text.h"
#include "session/exam_link.h"
#include "session/join_rules.h"
#include "ui/brand.h"
#include "ui/controller_running_session.h"
#include "ui/error_text.h"
#include "ui/examiner_approval_dialog.h"
#include "ui/monitoring_notice.h"
#include "ui/page_stack.h"
#include "ui/prewarm.h"
#include "ui/running_session_screen.h"
#include "ui/session_intro_card.h"
#include "ui/session_opening.h"
#include "ui/settings_dialog.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace ui {
namespace {

using core::TextPair;

const TextPair kTitle{QStringLiteral("Join a session"), QStringLiteral("参加考试或面试")};
const TextPair kLanguage{QStringLiteral("Language"), QStringLiteral("界面语言")};
const TextPair kEmptyText{
    QStringLiteral("Your examiner will provide an exam link (varnoquin://…) or a session file (.varnoquin-session). "
                   "Click the link, paste it here, or open the session file."),
    QStringLiteral("主考人会提供考试链接（varnoquin://…）或场次文件（.varnoquin-session）。点击链接、粘贴到这里，或打开场次文件。")};
const TextPair kPaste{QStringLiteral("Paste exam link"), QStringLiteral("粘贴考试链接")};
const TextPair kOpenFile{QStringLiteral("Open session file"), QStringLiteral("打开场次文件")};
const TextPair kVersion{
    QStringLiteral("This session requires Varnoquin {0} or later (you have {1}). Please download the latest version "
                   "before you begin."),
    QStringLiteral("本场次需要瓦诺应考端 {0} 或更新版本（当前为 {1}）。请先下载最新版本再开始。")};
const TextPair kFullName{QStringLiteral("Full name"), QStringLiteral("姓名")};
const TextPair kCandidateId{QStringLiteral("Email or candidate ID"), QStringLiteral("邮箱或候选人编号")};
const TextPair kStudentNumber{QStringLiteral("Student number"), QStringLiteral("学号")};
const TextPair kArrangements{QStringLiteral("This session file includes individual arrangements for {0} only."),
                             QStringLiteral("本场次文件仅含为 {0} 作出的个别安排。")};
const TextPair kIssuedTo{
    QStringLiteral("This session file is issued to {0} only. Use the session file your examiner issued to you."),
    QStringLiteral("本场次文件仅发给 {0}。请使用主考人发给您的场次文件。")};
const TextPair kConsent{QStringLiteral("I have read this notice and consent to monitoring for this session."),
                        QStringLiteral("我已阅读本告知，并同意本场次的监控。")};
const TextPair kBegin{QStringLiteral("Begin"), QStringLiteral("开始")};
const TextPair kStarting{QStringLiteral("Starting…"), QStringLiteral("正在开始…")};

JoinStartAction& startActionSlot()
{
    static JoinStartAction* action = new JoinStartAction;
    return *action;
}

base::Task<session::SessionDescriptor> readLink(QString link)
{
    co_return session::readExamLink(link);
}

}  // namespace

void setJoinStartAction(JoinStartAction action)
{
    startActionSlot() = std::move(action);
}

bool hasJoinStartAction()
{
    return bool(startActionSlot());
}

// The screen as the session start sees it; outlives the screen, which it
// then reports as gone.
class JoinScreenContext final : public controller::JoinContext {
public:
    explicit JoinScreenContext(JoinScreen* screen)
        : m_screen(screen)
    {
    }

    std::optional<session::SessionDescriptor> descriptor() const override
    {
        return m_screen ? m_screen->m_descriptor : std::nullopt;
    }
    QString nameText() const override { return m_screen ? m_screen->m_name->text().trimmed() : QString(); }
    QString studentIdText() const override { return m_screen ? m_screen->m_number->text().trimmed() : QString(); }
    bool isBusy() const override { return m_screen && m_screen->m_starting; }
    void setBusy(bool busy) override
    {
        if (m_screen)
            m_screen->setStarting(busy);
    }
    bool isShown() const override { return m_screen && m_screen->isShownScreen(); }
    void setFailure(QString text) override
    {
        if (m_screen)
            m_screen->setError(localizeErrorMessage(text, core::uiLanguageOf(m_screen->locale())));
    }
    void setSessionStarted() override
    {
        if (m_screen)
            m_screen->m_started = true;
    }
    base::Future<bool> showContinuationDialog(controller::ContinuationPrompt prompt) override
    {
        if (!m_screen)
            return base::Future<bool>::ready(false);
        return showExaminerApprovalDialog(m_screen, std::move(prompt));
    }
    base::Future<void> showRunningSession(std::shared_ptr<controller::SessionController> controller) override
    {
        if (!m_screen)
            return base::Future<void>::ready();
        auto* running = new RunningSessionScreen(std::make_shared<ControllerRunningSession>(std::move(controller)));
        base::Completer<void> left;
        QObject::connect(running, &QObject::destroyed, [left] { left.complete(); });
        replacePage(m_screen, running);
        return left.future();
    }

private:
    QPointer<JoinScreen> m_screen;
};

JoinScreen::JoinScreen(std::optional<core::JoinTarget> target, QWidget* parent)
    : QWidget(parent)
    , m_target(std::move(target))
{
    setObjectName(QStringLiteral("joinScreen"));
    m_context = std::make_shared<JoinScreenContext>(this);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(24, 12, 24, 12);
    auto* titleRow = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("joinTitle"));
    applyTextStyle(m_title, TextStyle::HeadingSmall, this);
    m_language = new QPushButton(this);
    m_language->setObjectName(QStringLiteral("languageButton"));
    m_language->setFlat(true);
    m_language->setText(QStringLiteral("文A"));
    connect(m_language, &QPushButton::clicked, this, [this] { SettingsDialog::open(this); });
    titleRow->addWidget(m_title, 1);
    titleRow->addWidget(m_language);
    page->addLayout(titleRow);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setObjectName(QStringLiteral("joinScroll"));
    // The page backdrop shows through the scrolling column.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#joinScroll { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("joinBody"));
    body->setStyleSheet(QStringLiteral("#joinBody { background: transparent; }"));
    auto* centre = new QHBoxLayout(body);
    auto* columnWidget = new QWidget(body);
    columnWidget->setMaximumWidth(720);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    centre->addStretch();
    centre->addWidget(columnWidget, 1);
    centre->addStretch();

    m_empty = new QWidget(columnWidget);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setWordWrap(true);
    applyTextStyle(m_emptyText, TextStyle::BodyLarge, this);
    auto* loadButtons = new QHBoxLayout;
    m_paste = new QPushButton(m_empty);
    m_paste->setObjectName(QStringLiteral("pasteLink"));
    connect(m_paste, &QPushButton::clicked, this, [this] { base::unawaited(pasteExamLink(), QStringLiteral("paste")); });
    m_open = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), {}, m_empty);
    m_open->setObjectName(QStringLiteral("openFile"));
    connect(m_open, &QPushButton::clicked, this, [this] { base::unawaited(pickSessionFile(), QStringLiteral("pick")); });
    loadButtons->addWidget(m_paste);
    loadButtons->addWidget(m_open);
    loadButtons->addStretch();
    emptyColumn->addWidget(m_emptyText);
    emptyColumn->addLayout(loadButtons);
    column->addWidget(m_empty);

    m_loaded = new QWidget(columnWidget);
    auto* loadedColumn = new QVBoxLayout(m_loaded);
    loadedColumn->setContentsMargins(0, 0, 0, 0);
    loadedColumn->setSpacing(14);
    m_sessionColumn = new QVBoxLayout;
    m_sessionColumn->setSpacing(14);
    loadedColumn->addLayout(m_sessionColumn);
    m_versionNotice = new QLabel(m_loaded);
    m_versionNotice->setObjectName(QStringLiteral("versionNotice"));
    m_versionNotice->setWordWrap(true);
    m_versionNotice->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 8px; "
                                                  "padding: 8px; }")
                                       .arg(kErrorColor.name()));
    m_nameLabel = new QLabel(m_loaded);
    m_name = new QLineEdit(m_loaded);
    m_name->setObjectName(QStringLiteral("nameInput"));
    m_nameLabel->setBuddy(m_name);
    m_numberLabel = new QLabel(m_loaded);
    m_number = new QLineEdit(m_loaded);
    m_number->setObjectName(QStringLiteral("numberInput"));
    m_numberLabel->setBuddy(m_number);
    m_numberHelp = new QLabel(m_loaded);
    m_numberHelp->setObjectName(QStringLiteral("numberHelp"));
    m_numberHelp->setWordWrap(true);
    applyTextStyle(m_numberHelp, TextStyle::BodySmall, this);
    m_numberError = new QLabel(m_loaded);
    m_numberError->setObjectName(QStringLiteral("numberError"));
    m_numberError->setWordWrap(true);
    m_numberError->setStyleSheet(QStringLiteral("color: %1;").arg(kErrorColor.name()));
    m_consentBox = new QCheckBox(m_loaded);
    m_consentBox->setObjectName(QStringLiteral("consent"));
    connect(m_consentBox, &QCheckBox::toggled, this, [this](bool checked) {
        m_consent = checked;
        refresh();
    });
    connect(m_name, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_number, &QLineEdit::textChanged, this, [this] { refresh(); });
    m_begin = new GradientButton({}, {}, m_loaded);
    m_begin->setObjectName(QStringLiteral("begin"));
    m_begin->setButtonHeight(46);
    loadedColumn->addWidget(m_versionNotice);
    m_noticeSlot = new QVBoxLayout;
    loadedColumn->addLayout(m_noticeSlot);
    loadedColumn->addWidget(m_nameLabel);
    loadedColumn->addWidget(m_name);
    loadedColumn->addWidget(m_numberLabel);
    loadedColumn->addWidget(m_number);
    loadedColumn->addWidget(m_numberHelp);
    loadedColumn->addWidget(m_numberError);
    loadedColumn->addWidget(m_consentBox);
    loadedColumn->addWidget(m_begin, 0, Qt::AlignLeft);
    column->addWidget(m_loaded);

    m_errorLabel = new QLabel(columnWidget);
    m_errorLabel->setObjectName(QStringLiteral("joinError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(kErrorColor.name()));
    column->addWidget(m_errorLabel);
    column->addStretch();
    scroll->setWidget(body);
    page->addWidget(scroll, 1);

    retranslate();
    rebuildSession();
}

JoinScreen::~JoinScreen()
{
    if (!m_started)
        base::unawaited(releasePrewarmOwnedBy(this), QStringLiteral("pre-warm release"));
}

bool JoinScreen::isShownScreen() const
{
    // A page taken off the stack is going; a window hidden in the
    // notification area still shows its page.
    const auto* stack = qobject_cast<const PageStack*>(parentWidget());
    return !stack || stack->indexOf(const_cast<JoinScreen*>(this)) >= 0;
}

bool JoinScreen::canBegin() const
{
    if (!m_descriptor || !m_consent)
        return false;
    if (m_name->text().trimmed().isEmpty() || m_number->text().trimmed().isEmpty())
        return false;
    if (session::studentIdMismatch(*m_descriptor, m_number->text()))
        return false;
    if (session::requiredAppVersion(*m_descriptor))
        return false;
    return !m_starting;
}

void JoinScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_targetLoaded || !m_target)
        return;
    m_targetLoaded = true;
    if (m_target->kind == core::JoinTarget::Kind::ExamLink)
        base::unawaited(loadExamLink(m_target->argument), QStringLiteral("exam link"));
    else
        base::unawaited(loadSessionFile(m_target->argument), QStringLiteral("session file"));
}

void JoinScreen::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QWidget::changeEvent(event);
}

base::Future<void> JoinScreen::loadSessionFile(QString path)
{
    return load([path] { return session::readSessionFile(path); });
}

base::Future<void> JoinScreen::loadExamLink(QString link)
{
    return load([link] { return readLink(link); });
}

base::Future<void> JoinScreen::load(std::function<base::Task<session::SessionDescriptor>()> reader)
{
    return runLoad(std::move(reader));
}

base::Task<void> JoinScreen::runLoad(std::function<base::Task<session::SessionDescriptor>()> reader)
{
    if (m_starting)
        co_return;
    const std::uint64_t request = ++m_loadCounter;
    QPointer<JoinScreen> alive(this);
    m_consent = false;
    setLoaded(std::nullopt);
    setError(std::nullopt);
    std::optional<session::SessionDescriptor> descriptor;
    std::optional<QString> failure;
    try {
        base::Task<session::SessionDescriptor> reading = reader();
        descriptor = co_await reading;
    } catch (const std::exception& error) {
        if (alive)
            failure = ui::errorText(alive.data(), error);
    }
    if (!alive || m_loadCounter != request)
        co_return;
    if (descriptor) {
        setLoaded(std::move(descriptor));
        prewarmFor(*m_descriptor, this);
    } else {
        setError(failure);
        base::unawaited(releasePrewarmOwnedBy(this), QStringLiteral("pre-warm release"));
    }
}

base::Future<void> JoinScreen::pickSessionFile()
{
    QPointer<JoinScreen> alive(this);
    base::Future<std::optional<QString>> choosing = chooseSessionFile(this);
    return base::Task<void>([](QPointer<JoinScreen> alive, base::Future<std::optional<QString>> choosing)
                                -> base::Task<void> {
        const std::optional<QString> path = co_await choosing;
        if (!alive || !path)
            co_return;
        base::Future<void> loading = alive->loadSessionFile(*path);
        co_await loading;
    }(alive, choosing));
}

base::Future<void> JoinScreen::pasteExamLink()
{
    QPointer<JoinScreen> alive(this);
    auto* dialog = new PasteLinkDialog(this);
    base::Future<std::optional<QString>> pasting = dialog->ask();
    return base::Task<void>([](QPointer<JoinScreen> alive, base::Future<std::optional<QString>> pasting)
                                -> base::Task<void> {
        const std::optional<QString> text = co_await pasting;
        if (!alive || !text || text->trimmed().isEmpty())
            co_return;
        base::Future<void> loading = alive->loadExamLink(*text);
        co_await loading;
    }(alive, pasting));
}

void JoinScreen::begin()
{
    if (!canBegin())
        return;
    const JoinStartAction& action = startActionSlot();
    if (!action) {
        base::logDiagnostic(QStringLiteral("join: no session start is installed"));
        return;
    }
    base::unawaited(action(m_context), QStringLiteral("session start"));
}

void JoinScreen::setLoaded(std::optional<session::SessionDescriptor> descriptor)
{
    m_descriptor = std::move(descriptor);
    {
        const QSignalBlocker blocker(m_consentBox);
        m_consentBox->setChecked(m_consent);
    }
    rebuildSession();
}

void JoinScreen::setError(std::optional<QString> text)
{
    m_error = std::move(text);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

void JoinScreen::setStarting(bool starting)
{
    m_starting = starting;
    if (m_card)
        m_card->setChooseAnother(starting ? std::function<void()>() : [this] {
            base::unawaited(pickSessionFile(), QStringLiteral("pick"));
        });
    refresh();
}

void JoinScreen::rebuildSession()
{
    if (m_card) {
        m_card->deleteLater();
        m_card = nullptr;
    }
    if (m_notice) {
        m_notice->deleteLater();
        m_notice = nullptr;
    }
    m_empty->setVisible(!m_descriptor);
    m_loaded->setVisible(m_descriptor.has_value());
    if (m_descriptor) {
        m_card = new SessionIntroCard(*m_descriptor, {}, m_loaded);
        m_sessionColumn->addWidget(m_card);
        m_notice = new MonitoringNotice(*m_descriptor, m_loaded);
        m_noticeSlot->addWidget(m_notice);
        setStarting(m_starting);
    }
    retranslate();
}

void JoinScreen::refresh()
{
    if (!m_descriptor) {
        m_begin->setAction({});
        return;
    }
    const session::SessionDescriptor& d = *m_descriptor;
    if (const std::optional<QString> required = session::requiredAppVersion(d)) {
        m_versionNotice->setText(core::uiText(
            core::composeText(kVersion, {*required, QString::fromLatin1(session::kApplicationVersion)})));
        m_versionNotice->show();
    } else {
        m_versionNotice->hide();
    }
    m_numberLabel->setText(core::uiText(session::isInterviewMode(d) ? kCandidateId : kStudentNumber));
    const std::optional<QString> bound = session::boundStudentId(d);
    m_numberHelp->setVisible(bound.has_value());
    if (bound)
        m_numberHelp->setText(core::uiText(core::composeText(kArrangements, {*bound})));
    const bool mismatch = session::studentIdMismatch(d, m_number->text());
    m_numberError->setVisible(mismatch && bound);
    if (mismatch && bound)
        m_numberError->setText(core::uiText(core::composeText(kIssuedTo, {*bound})));
    m_consentBox->setEnabled(!m_starting);
    m_begin->setText(core::uiText(m_starting ? kStarting : kBegin));
    if (canBegin())
        m_begin->setAction([this] { begin(); });
    else
        m_begin->setAction({});
    m_begin->update();
}

void JoinScreen::retranslate()
{
    m_title->setText(core::uiText(kTitle));
    m_language->setToolTip(core::uiText(kLanguage));
    m_language->setAccessibleName(core::uiText(kLanguage));
    m_emptyText->setText(core::uiText(kEmptyText));
    m_paste->setText(core::uiText(kPaste));
    m_open->setText(core::uiText(kOpenFile));
    m_nameLabel->setText(core::uiText(kFullName));
    m_consentBox->setText(core::uiText(kConsent));
    if (!m_error)
        m_errorLabel->hide();
    refresh();
}

}  // namespace ui
