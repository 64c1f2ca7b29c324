#include "ui/session_opening.h"

#include "core/text_pair.h"
#include "core/ui_text.h"
#include "ui/theme.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace ui {
namespace {

const core::TextPair kPasteTitle{QStringLiteral("Paste exam link"), QStringLiteral("粘贴考试链接")};
const core::TextPair kPasteHelp{
    QStringLiteral("Copy the complete link provided by your examiner and paste it here (Ctrl+V)."),
    QStringLiteral("复制主考人提供的完整链接，粘贴到这里（Ctrl+V）。")};
const core::TextPair kCancel{QStringLiteral("Cancel"), QStringLiteral("取消")};
const core::TextPair kOpen{QStringLiteral("Open"), QStringLiteral("打开")};
const core::TextPair kOpenSessionFile{QStringLiteral("Open session file"), QStringLiteral("打开场次文件")};

SessionFilePicker& pickerSlot()
{
    static SessionFilePicker* picker = new SessionFilePicker;
    return *picker;
}

base::Future<std::optional<QString>> systemPicker(QWidget* parent)
{
    base::Completer<std::optional<QString>> chosen;
    auto* dialog = new QFileDialog(parent, core::uiText(kOpenSessionFile));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int) {
        std::optional<QString> path;
        const QList<QUrl> urls = dialog->selectedUrls();
        if (dialog->result() == QDialog::Accepted && !urls.isEmpty() && urls.front().isLocalFile())
            path = urls.front().toLocalFile();
        if (!chosen.isCompleted())
            chosen.complete(path);
    });
    QObject::connect(dialog, &QObject::destroyed, [chosen] {
        if (!chosen.isCompleted())
            chosen.complete(std::nullopt);
    });
    dialog->open();
    return chosen.future();
}

}  // namespace

PasteLinkDialog::PasteLinkDialog(QWidget* parent)
    : QDialog(parent)
    , m_field(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("pasteLinkDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_WindowPropagation);
    setWindowTitle(core::uiText(kPasteTitle));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(core::uiText(kPasteTitle), this);
    title->setObjectName(QStringLiteral("title"));
    applyTextStyle(title, TextStyle::TitleLarge, parent);
    layout->addWidget(title);
    m_field->setObjectName(QStringLiteral("linkField"));
    m_field->setFixedWidth(520);
    m_field->setPlaceholderText(QStringLiteral("varnoquin://join/…"));
    m_field->setTabChangesFocus(true);
    layout->addWidget(m_field);
    auto* help = new QLabel(core::uiText(kPasteHelp), this);
    help->setWordWrap(true);
    applyTextStyle(help, TextStyle::BodySmall, parent);
    layout->addWidget(help);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(core::uiText(kCancel), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* open = new QPushButton(core::uiText(kOpen), this);
    open->setAutoDefault(false);
    open->setDefault(true);
    connect(open, &QPushButton::clicked, this, [this] {
        m_opened = true;
        accept();
    });
    buttons->addWidget(cancel);
    buttons->addWidget(open);
    layout->addLayout(buttons);
}

base::Future<std::optional<QString>> PasteLinkDialog::ask()
{
    base::Completer<std::optional<QString>> closed;
    connect(this, &QDialog::finished, this, [this, closed](int) {
        if (!closed.isCompleted())
            closed.complete(m_opened ? std::optional<QString>(m_field->toPlainText()) : std::nullopt);
    });
    connect(this, &QObject::destroyed, [closed] {
        if (!closed.isCompleted())
            closed.complete(std::nullopt);
    });
    setWindowModality(Qt::ApplicationModal);
    open();
    m_field->setFocus();
    return closed.future();
}

void setSessionFilePicker(SessionFilePicker picker)
{
    pickerSlot() = std::move(picker);
}

base::Future<std::optional<QString>> chooseSessionFile(QWidget* parent)
{
    if (const SessionFilePicker& picker = pickerSlot())
        return picker(parent);
    return systemPicker(parent);
}

}  // namespace ui
