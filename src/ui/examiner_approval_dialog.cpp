#include "ui/examiner_approval_dialog.h"

#include "base/base64.h"
#include "base/diagnostics.h"
#include "base/errors.h"
#include "core/text_pair.h"
#include "core/ui_text.h"
#include "session/request_codes.h"
#include "session/resume_store.h"
#include "ui/elided_label.h"
#include "ui/error_text.h"
#include "ui/fitting_scroll_area.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QResizeEvent>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace ui {
namespace {

const core::TextPair kTitle{QStringLiteral("Examiner approval required"), QStringLiteral("需经主考人同意才能继续")};
const core::TextPair kRetake{
    QStringLiteral("You have already submitted this session. Starting it again requires your examiner's approval."),
    QStringLiteral("您已提交过本场次。再次开始需经主考人同意。")};
const core::TextPair kTimeUp{
    QStringLiteral("The time for this session has run out (counted from your first start). To continue, ask your "
                   "examiner for additional time."),
    QStringLiteral("本场次的时间已用完（从您第一次开始时计算）。如需继续，请向主考人申请延长时间。")};
const core::TextPair kInterrupted{
    QStringLiteral("This session has been interrupted {0} time(s); your examiner allows {1} without approval. To "
                   "continue, ask your examiner for a continuation code."),
    QStringLiteral("您在本场次已中断 {0} 次，主考人允许不经同意继续 {1} 次。如需继续，请向主考人申请继续码。")};
const core::TextPair kSendToNamed{
    QStringLiteral("1. Send this request code to {0} (for example by email or through your LMS):"),
    QStringLiteral("一、将下面的申请码发送给主考人 {0}（例如通过电子邮件或 LMS）：")};
const core::TextPair kSendToExaminer{
    QStringLiteral("1. Send this request code to your examiner (for example by email or through your LMS):"),
    QStringLiteral("一、将下面的申请码发送给主考人（例如通过电子邮件或 LMS）：")};
const core::TextPair kCopy{QStringLiteral("Copy request code"), QStringLiteral("复制申请码")};
const core::TextPair kCopied{QStringLiteral("Copied"), QStringLiteral("已复制")};
const core::TextPair kEnterCode{QStringLiteral("2. Enter the continuation code your examiner sends back:"),
                                QStringLiteral("二、输入主考人回复的继续码：")};
const core::TextPair kRecorded{
    QStringLiteral("The request and the code are recorded in the evidence package. Your examiner can see each "
                   "interruption."),
    QStringLiteral("申请与继续码均记入证据包，主考人可以看到每一次中断。")};
const core::TextPair kMismatch{
    QStringLiteral("This continuation code does not match the request. Check the code with your examiner."),
    QStringLiteral("继续码与本次申请不符，请与主考人核对。")};
const core::TextPair kCancel{QStringLiteral("Cancel"), QStringLiteral("取消")};
const core::TextPair kVerify{QStringLiteral("Verify and continue"), QStringLiteral("验证并继续")};

QString reasonText(const controller::ContinuationPrompt& prompt)
{
    if (prompt.reason == QLatin1String("retake"))
        return core::uiText(kRetake);
    if (prompt.reason == QLatin1String("time_up"))
        return core::uiText(kTimeUp);
    const std::int64_t allowed = prompt.status.allowed.value_or(0);
    return core::uiText(core::composeText(
        kInterrupted, {QString::number(prompt.status.interruptions), QString::number(allowed)}));
}

QLabel* wrappedLabel(const QString& text, QWidget* parent, TextStyle style = TextStyle::BodyMedium)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    applyTextStyle(label, style, parent);
    return label;
}

}  // namespace

RequestCodeView::RequestCodeView(const QString& code, QWidget* parent)
    : QTextEdit(parent)
{
    setPlainText(code);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A code has no spaces: it breaks anywhere, and a copy holds no breaks.
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(1);
}

bool RequestCodeView::isShownWhole() const
{
    return document()->size().height() <= viewport()->height() + 0.5
           && document()->size().width() <= viewport()->width() + 0.5;
}

void RequestCodeView::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void RequestCodeView::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitHeight();
}

// Every line of the code shows: the view is as tall as its text at its width.
void RequestCodeView::fitHeight()
{
    document()->setTextWidth(viewport()->width());
    const int wanted = static_cast<int>(std::ceil(document()->size().height())) + frameWidth() * 2;
    if (height() != wanted)
        setFixedHeight(wanted);
}

ExaminerApprovalDialog::ExaminerApprovalDialog(controller::ContinuationPrompt prompt, QWidget* parent)
    : QDialog(parent)
    , m_prompt(std::move(prompt))
    , m_requestCode(session::encodeRequestCode(m_prompt.request))
{
    setObjectName(QStringLiteral("examinerApprovalDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_WindowPropagation);
    setWindowTitle(core::uiText(kTitle));
    setFixedWidth(520);

    auto* outer = new QVBoxLayout(this);
    auto* heading = wrappedLabel(core::uiText(kTitle), this, TextStyle::TitleLarge);
    heading->setObjectName(QStringLiteral("title"));
    outer->addWidget(heading);

    auto* scroll = new FittingScrollArea(this);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* reason = wrappedLabel(reasonText(m_prompt), body);
    reason->setObjectName(QStringLiteral("reason"));
    column->addWidget(reason);

    const QString examiner = elidedToWidth(m_prompt.descriptor.examinerName, fontMetrics(), 320);
    auto* send = wrappedLabel(examiner.isEmpty() ? core::uiText(kSendToExaminer)
                                                 : core::uiText(core::composeText(kSendToNamed, {examiner})),
                              body);
    send->setObjectName(QStringLiteral("sendInstruction"));
    column->addWidget(send);

    auto* codeBox = new QFrame(body);
    codeBox->setObjectName(QStringLiteral("requestCodeBox"));
    codeBox->setStyleSheet(QStringLiteral("QFrame#requestCodeBox { background: rgba(255, 255, 255, 0.7); "
                                          "border-radius: 10px; padding: 10px; }"));
    auto* boxLayout = new QVBoxLayout(codeBox);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    auto* code = new RequestCodeView(m_requestCode, codeBox);
    code->setObjectName(QStringLiteral("requestCode"));
    QFont mono(QStringLiteral("Cascadia Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    code->setFont(mono);
    boxLayout->addWidget(code);
    column->addWidget(codeBox);

    m_copy = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon), core::uiText(kCopy), body);
    m_copy->setObjectName(QStringLiteral("copyRequestCode"));
    m_copy->setFlat(true);
    m_copy->setAutoDefault(false);
    connect(m_copy, &QPushButton::clicked, this, [this] { copyRequestCode(); });
    auto* copyRow = new QHBoxLayout;
    copyRow->addWidget(m_copy);
    copyRow->addStretch();
    column->addLayout(copyRow);

    column->addWidget(wrappedLabel(core::uiText(kEnterCode), body));
    m_code = new QLineEdit(body);
    m_code->setObjectName(QStringLiteral("continuationCode"));
    m_code->setPlaceholderText(QStringLiteral("XXXX-XXXX-XXXX-XXXX-XX"));
    connect(m_code, &QLineEdit::returnPressed, this, [this] { verify(); });
    column->addWidget(m_code);
    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("codeError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(kErrorColor.name()));
    m_error->hide();
    column->addWidget(m_error);

    auto* note = wrappedLabel(core::uiText(kRecorded), body, TextStyle::BodySmall);
    note->setObjectName(QStringLiteral("recordedNote"));
    column->addWidget(note);
    column->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(core::uiText(kCancel), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_verify = new QPushButton(core::uiText(kVerify), this);
    m_verify->setObjectName(QStringLiteral("verify"));
    m_verify->setAutoDefault(false);
    m_verify->setDefault(true);
    connect(m_verify, &QPushButton::clicked, this, [this] { verify(); });
    buttons->addWidget(cancel);
    buttons->addWidget(m_verify);
    outer->addLayout(buttons);
    resize(520, sizeHint().height());
    m_code->setFocus();
}

void ExaminerApprovalDialog::copyRequestCode()
{
    if (QClipboard* clipboard = QApplication::clipboard())
        clipboard->setText(m_requestCode);
    m_copied = true;
    m_copy->setText(core::uiText(kCopied));
    m_copy->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
}

void ExaminerApprovalDialog::verify()
{
    // One grant per dialog: a check that already succeeded, or one under way,
    // ignores further presses of Enter.
    if (m_verifying || m_granted)
        return;
    m_verifying = true;
    m_verify->setEnabled(false);
    m_error->clear();
    m_error->hide();

    const QString typed = m_code->text();
    std::optional<int> minutes;
    try {
        const QByteArray examinerKey =
            base::decodeBase64(m_prompt.descriptor.examinerPublicKey, base::Base64Alphabet::Standard);
        minutes = session::verifyContinuationCode(typed, m_prompt.request, examinerKey,
                                                  std::optional<QString>(m_prompt.seed));
    } catch (const std::exception& failure) {
        // The key was checked when the session was loaded; a code cannot fit without it.
        base::logDiagnostic(QStringLiteral("continuation code: %1").arg(base::errorMessage(failure)));
    }
    if (!minutes) {
        m_verifying = false;
        m_verify->setEnabled(true);
        m_error->setText(core::uiText(kMismatch));
        m_error->show();
        return;
    }
    try {
        session::storeGrant(m_prompt.resumeFile, m_prompt.request, typed.trimmed(), *minutes, m_prompt.seed);
    } catch (const std::exception& failure) {
        m_verifying = false;
        m_verify->setEnabled(true);
        m_error->setText(errorText(this, failure));
        m_error->show();
        return;
    }
    m_granted = true;
    accept();
}

base::Future<bool> ExaminerApprovalDialog::ask()
{
    base::Completer<bool> closed;
    connect(this, &QDialog::finished, this, [this, closed](int) {
        if (!closed.isCompleted())
            closed.complete(m_granted);
    });
    connect(this, &QObject::destroyed, [closed] {
        if (!closed.isCompleted())
            closed.complete(false);
    });
    setWindowModality(Qt::ApplicationModal);
    open();
    m_code->setFocus();
    return closed.future();
}

base::Future<bool> showExaminerApprovalDialog(QWidget* parent, controller::ContinuationPrompt prompt)
{
    auto* dialog = new ExaminerApprovalDialog(std::move(prompt), parent);
    return dialog->ask();
}

}  // namespace ui
