#include "ui/settings_dialog.h"

#include "core/ui_text.h"
#include "ui/application_root.h"
#include "ui/fitting_scroll_area.h"
#include "ui/language_picker.h"
#include "ui/theme.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {
namespace {

const core::TextPair kTitle{QStringLiteral("Settings"), QStringLiteral("设置")};
const core::TextPair kClose{QStringLiteral("Close"), QStringLiteral("关闭")};

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent)
    , m_title(new QLabel(this))
    , m_picker(new LanguagePicker)
    , m_close(new QPushButton(this))
{
    setObjectName(QStringLiteral("settingsDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(420);
    // Follows the root's locale, palette and fonts like a page does.
    setAttribute(Qt::WA_WindowPropagation);
    m_title->setObjectName(QStringLiteral("title"));
    applyTextStyle(m_title, TextStyle::HeadingSmall);
    auto* scroll = new FittingScrollArea(this);
    scroll->setWidget(m_picker);
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(m_title);
    layout->addWidget(scroll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    retranslate();
}

SettingsDialog* SettingsDialog::open(QWidget* parent)
{
    auto* dialog = new SettingsDialog(parent ? parent : ApplicationRoot::current());
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->QDialog::open();
    return dialog;
}

void SettingsDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QDialog::changeEvent(event);
}

void SettingsDialog::retranslate()
{
    setWindowTitle(core::uiText(kTitle));
    m_title->setText(core::uiText(kTitle));
    m_close->setText(core::uiText(kClose));
}

}  // namespace ui
