#include "ui/submission_result_screen.h"

#include "base/diagnostics.h"
#include "base/async.h"
#include "base/diagnostics.h"
#include "base/task.h"
#include "core/guard_bridge.h"
#include "core/text_pair.h"
#include "core/ui_text.h"
#include "ui/application_root.h"
#include "ui/brand.h"
#include "ui/close_handlers.h"
#include "ui/error_text.h"
#include "ui/page_stack.h"
#include "ui/running_session_screen.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace ui {
namespace {

const core::TextPair kHeading{QStringLiteral("Session ended"), QStringLiteral("本场次已结束")};
const core::TextPair kInstruction{
    QStringLiteral("Submit this evidence package as instructed by your examiner (for example, upload it to the "
                   "assignment in your LMS, such as Brightspace, Canvas, Moodle or Blackboard). Only your examiner "
                   "can open it."),
    QStringLiteral("请按主考人的要求提交本证据包（例如上传至 Brightspace、Canvas、Moodle、Blackboard 等 LMS "
                   "中的相应作业）。证据包仅主考人可以打开。")};
const core::TextPair kSending{
    QStringLiteral("Submitting the evidence package to your examiner{0}… Please keep Varnoquin open until "
                   "submission is complete."),
    QStringLiteral("正在向主考人提交证据包{0}……提交完成前请勿关闭瓦诺。")};
const core::TextPair kSent{
    QStringLiteral("Your evidence package has been submitted to your examiner. No further action is needed. A copy "
                   "is kept on this computer in case your examiner requests it."),
    QStringLiteral("证据包已提交给主考人，无需再做任何操作。本机另存一份，以备主考人索取。")};
const core::TextPair kFailed{QStringLiteral("Automatic submission did not succeed. Try again, or: {0}"),
                             QStringLiteral("自动提交未成功。您可以重试，或{0}")};
const core::TextPair kCloseIn{QStringLiteral("Varnoquin will close in {0} seconds."),
                              QStringLiteral("瓦诺将在 {0} 秒后自动退出。")};
const core::TextPair kNoPackage{
    QStringLiteral("The evidence package could not be created. The evidence is kept on this computer and will be "
                   "packaged the next time Varnoquin opens."),
    QStringLiteral("证据包未能生成。证据保留在本机，下次打开瓦诺时将自动打包。")};
const core::TextPair kElsewhere{
    QStringLiteral("The Documents folder could not be written to (Windows “Controlled folder access” may be on), so "
                   "the package was saved here instead:"),
    QStringLiteral("无法写入“文档”文件夹（可能开启了 Windows 的“受控文件夹访问”），因此证据包改存在这里：")};
const core::TextPair kEncrypted{
    QStringLiteral("The package is encrypted so that only your examiner can open it. Any later change to it will be "
                   "visible to your examiner on import."),
    QStringLiteral("证据包已加密，仅主考人可以打开。此后对它的任何改动，主考人导入时都能看出。")};
const core::TextPair kTryAgain{QStringLiteral("Try again"), QStringLiteral("重试")};
const core::TextPair kShowInFolder{QStringLiteral("Show in folder"), QStringLiteral("在文件夹中显示")};
const core::TextPair kQuit{QStringLiteral("Quit"), QStringLiteral("退出")};

void colour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

bool isTopPage(const QWidget* page)
{
    ApplicationRoot* root = ApplicationRoot::current();
    if (!root)
        return page->isVisible();
    return root->pages().top() == page;
}

}  // namespace

SubmissionResultScreen::SubmissionResultScreen(SubmissionResultInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_alive(std::make_shared<bool>(true))
{
    setObjectName(QStringLiteral("submissionResultScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const ScrollingBody scrolling = makeScrollingBody(this, QStringLiteral("resultBody"));
    QScrollArea* scroll = scrolling.area;
    QWidget* body = scrolling.body;
    outer->addWidget(scroll);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(16, 24, 16, 24);
    auto* column = new QHBoxLayout;
    rows->addLayout(column);
    rows->addStretch(1);
    auto* card = new GlassCard(14, body);
    card->setMaximumWidth(640);
    column->addWidget(card);
    QVBoxLayout* layout = card->contentLayout();

    auto* top = new QHBoxLayout;
    top->addWidget(new LogoImage(44, card));
    m_heading = textLabel(TextStyle::HeadingSmall, QStringLiteral("heading"), card);
    top->addWidget(m_heading, 1);
    layout->addLayout(top);

    m_stateLabel = textLabel(TextStyle::BodyLarge, QStringLiteral("stateText"), card);
    m_countdown = textLabel(TextStyle::BodyMedium, QStringLiteral("countdown"), card);
    m_countdown->setFont(monospaceFont(m_countdown->font()));
    m_bar = new QProgressBar(card);
    m_bar->setObjectName(QStringLiteral("submitProgress"));
    m_bar->setTextVisible(false);
    m_errorLabel = textLabel(TextStyle::BodyMedium, QStringLiteral("submitError"), card);
    m_sealError = textLabel(TextStyle::BodyMedium, QStringLiteral("sealingError"), card);
    m_elsewhere = textLabel(TextStyle::BodyMedium, QStringLiteral("savedElsewhere"), card);
    m_path = textLabel(TextStyle::BodyMedium, QStringLiteral("packagePath"), card);
    m_path->setFont(monospaceFont(m_path->font()));
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_encrypted = textLabel(TextStyle::BodySmall, QStringLiteral("encryptedNote"), card);
    for (QWidget* widget : {static_cast<QWidget*>(m_stateLabel), static_cast<QWidget*>(m_countdown),
                            static_cast<QWidget*>(m_bar), static_cast<QWidget*>(m_errorLabel),
                            static_cast<QWidget*>(m_sealError), static_cast<QWidget*>(m_elsewhere),
                            static_cast<QWidget*>(m_path), static_cast<QWidget*>(m_encrypted)})
        layout->addWidget(widget);

    auto* buttons = new QHBoxLayout;
    m_retry = new GradientButton(QString(), [this] { submit(); }, card);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setButtonHeight(42);
    m_showInFolder = new QPushButton(card);
    m_showInFolder->setObjectName(QStringLiteral("showInFolderButton"));
    connect(m_showInFolder, &QPushButton::clicked, this, [this] {
        if (!m_inputs.package)
            return;
        if (m_inputs.showInFolder) {
            m_inputs.showInFolder(*m_inputs.package);
            return;
        }
        // A file manager that cannot be started is not worth a message.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(*m_inputs.package).absolutePath()));
    });
    m_quit = new QPushButton(card);
    m_quit->setObjectName(QStringLiteral("quitButton"));
    connect(m_quit, &QPushButton::clicked, this, [this] { quitApplication(); });
    buttons->addWidget(m_retry);
    buttons->addWidget(m_showInFolder);
    buttons->addWidget(m_quit);
    buttons->addStretch();
    layout->addLayout(buttons);
    refresh();
}

SubmissionResultScreen::~SubmissionResultScreen()
{
    *m_alive = false;
    cancelCountdown();
    removeCloseHandler(this);
}

QString SubmissionResultScreen::stateText() const
{
    return m_stateLabel->isHidden() ? QString() : m_stateLabel->text();
}

QString SubmissionResultScreen::errorText() const
{
    return m_errorLabel->isHidden() ? QString() : m_errorLabel->text();
}

void SubmissionResultScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (m_inputs.package && m_inputs.submit)
        submit();
    else if (m_inputs.package)
        startCountdown();
}

void SubmissionResultScreen::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        refresh();
    QWidget::changeEvent(event);
}

void SubmissionResultScreen::submit()
{
    if (!m_inputs.package || !m_inputs.submit || m_state == SubmitState::Sending)
        return;
    base::unawaited(runSubmission(), QStringLiteral("package submission"));
}

base::Task<void> SubmissionResultScreen::runSubmission()
{
    cancelCountdown();
    m_secondsLeft.reset();
    m_state = SubmitState::Sending;
    m_progress.reset();
    m_submitError.reset();
    installCloseHandler(this, submittingCloseHandler());
    refresh();

    std::shared_ptr<bool> alive = m_alive;
    auto onProgress = [this, alive](int sent, int total) {
        if (!*alive)
            return;
        m_progress = std::make_pair(sent, total);
        refresh();
    };
    base::Future<void> sending = m_inputs.submit(onProgress);
    std::exception_ptr failure;
    try {
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (!failure) {
        m_state = SubmitState::Sent;
    } else {
        const bool tooLarge = m_inputs.isSizeLimitRefusal && m_inputs.isSizeLimitRefusal(failure);
        m_state = tooLarge ? SubmitState::None : SubmitState::Failed;
        m_submitError = ui::errorText(this, failure);
        base::logDiagnostic(QStringLiteral("package submission failed: ") + *m_submitError);
    }
    refresh();
    if (m_state == SubmitState::Sent)
        startCountdown();
    removeCloseHandler(this);
}

void SubmissionResultScreen::startCountdown()
{
    cancelCountdown();
    m_secondsLeft = kCloseAfterSeconds;
    refresh();
    std::weak_ptr<bool> alive = m_alive;
    m_timer = base::currentLoop().startTimer(std::chrono::seconds(1), [this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        m_timer.reset();
        countdownTick();
    });
}

void SubmissionResultScreen::countdownTick()
{
    std::weak_ptr<bool> alive = m_alive;
    auto rearm = [this, alive] {
        m_timer = base::currentLoop().startTimer(std::chrono::seconds(1), [this, alive] {
            if (alive.expired() || !*alive.lock())
                return;
            m_timer.reset();
            countdownTick();
        });
    };
    // A dialog over the screen, or another page above it, holds the count.
    const bool paused = !isTopPage(this) || QApplication::activeModalWidget() != nullptr;
    if (paused || !m_secondsLeft) {
        rearm();
        return;
    }
    if (*m_secondsLeft <= 1) {
        m_secondsLeft.reset();
        refresh();
        quitApplication();
        return;
    }
    *m_secondsLeft -= 1;
    refresh();
    rearm();
}

void SubmissionResultScreen::cancelCountdown()
{
    if (m_timer)
        base::currentLoop().cancelTimer(*m_timer);
    m_timer.reset();
}

void SubmissionResultScreen::quitApplication()
{
    if (m_state == SubmitState::Sending)
        return;
    base::unawaited(core::invokeGuard(QStringLiteral("quit")), QStringLiteral("quit"));
}

void SubmissionResultScreen::refresh()
{
    m_heading->setText(core::uiText(kHeading));
    const bool hasPackage = m_inputs.package.has_value();
    const QString instruction = core::uiText(kInstruction);
    QString state;
    switch (m_state) {
    case SubmitState::None:
        state = instruction;
        break;
    case SubmitState::Sending: {
        const bool chinese = core::uiLanguage().startsWith(QStringLiteral("zh"));
        QString pair;
        if (m_progress) {
            const QString numbers = QStringLiteral("%1/%2").arg(m_progress->first).arg(m_progress->second);
            pair = chinese ? QStringLiteral("（") + numbers + QStringLiteral("）")
                           : QStringLiteral(" (") + numbers + QStringLiteral(")");
        }
        state = core::uiText(core::composeText(kSending, {pair}));
        break;
    }
    case SubmitState::Sent:
        state = core::uiText(kSent);
        break;
    case SubmitState::Failed:
        state = core::uiText(core::composeText(kFailed, {instruction}));
        break;
    }
    m_stateLabel->setText(state);
    m_stateLabel->setVisible(hasPackage);

    m_countdown->setVisible(m_secondsLeft.has_value());
    if (m_secondsLeft)
        m_countdown->setText(core::uiText(core::composeText(kCloseIn, {QString::number(*m_secondsLeft)})));

    m_bar->setVisible(m_state == SubmitState::Sending);
    if (m_progress && m_progress->second > 0) {
        m_bar->setRange(0, m_progress->second);
        m_bar->setValue(m_progress->first);
    } else {
        m_bar->setRange(0, 0);  // busy, no value
    }

    m_errorLabel->setVisible(m_submitError.has_value());
    m_errorLabel->setText(m_submitError.value_or(QString()));
    colour(m_errorLabel, kErrorColor);

    m_sealError->setVisible(!hasPackage);
    if (!hasPackage)
        m_sealError->setText(m_inputs.sealingError ? ui::errorText(this, m_inputs.sealingError)
                                                   : core::uiText(kNoPackage));
    colour(m_sealError, kErrorColor);

    m_elsewhere->setVisible(hasPackage && m_inputs.savedElsewhere);
    m_elsewhere->setText(core::uiText(kElsewhere));
    colour(m_elsewhere, brandPaletteOf(this).warningText);
    m_path->setVisible(hasPackage);
    m_path->setText(m_inputs.package.value_or(QString()));
    m_encrypted->setVisible(hasPackage);
    m_encrypted->setText(core::uiText(kEncrypted));

    m_retry->setText(core::uiText(kTryAgain));
    m_retry->setVisible(m_state == SubmitState::Failed);
    m_showInFolder->setText(core::uiText(kShowInFolder));
    m_showInFolder->setVisible(hasPackage);
    m_quit->setText(core::uiText(kQuit));
    m_quit->setEnabled(m_state != SubmitState::Sending);
}

}  // namespace ui
