#include "ui/language_picker.h"

#include "base/async.h"
#include "core/settings.h"
#include "core/ui_text.h"
#include "ui/application_root.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ui {
namespace {

const core::TextPair kLabel{QStringLiteral("Language"), QStringLiteral("界面语言")};
const core::TextPair kHint{
    QStringLiteral("Applies to this computer only. Re-screening notes that were already written keep their "
                   "language."),
    QStringLiteral("只对这台电脑生效。已经写好的复筛说明保持原来的语言。")};
const core::TextPair kSystem{QStringLiteral("System ({0})"), QStringLiteral("跟随系统（{0}）")};

const QString kSystemValue = QStringLiteral("system");

}  // namespace

QString LanguagePicker::nativeName(const QString& code)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("en"), QStringLiteral("English")},     {QStringLiteral("zh"), QStringLiteral("简体中文")},
        {QStringLiteral("zh-Hant"), QStringLiteral("繁體中文")}, {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("es"), QStringLiteral("Español")},     {QStringLiteral("pt"), QStringLiteral("Português")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},        {QStringLiteral("ko"), QStringLiteral("한국어")},
    };
    return names.value(code, names.value(QStringLiteral("en")));
}

LanguagePicker::LanguagePicker(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_list(new QComboBox(this))
    , m_hint(new QLabel(this))
{
    setObjectName(QStringLiteral("languagePicker"));
    m_label->setObjectName(QStringLiteral("languageLabel"));
    m_hint->setObjectName(QStringLiteral("languageHint"));
    m_hint->setWordWrap(true);
    applyTextStyle(m_label, TextStyle::LabelMedium);
    applyTextStyle(m_hint, TextStyle::BodySmall);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    layout->addWidget(m_list);
    layout->addWidget(m_hint);

    m_list->addItem(QString(), kSystemValue);
    for (const QString& code : core::appLanguages())
        m_list->addItem(nativeName(code), code);
    retranslate();
    connect(m_list, &QComboBox::activated, this, [this](int index) {
        const QString value = m_list->itemData(index).toString();
        std::optional<QString> language;
        if (value != kSystemValue && !value.isEmpty())
            language = value;
        base::unawaited(core::saveAppSettings(language), QStringLiteral("language choice"));
    });
    m_listener = core::selectedLanguage().addListener([this] { showChoice(); });
}

LanguagePicker::~LanguagePicker()
{
    core::selectedLanguage().removeListener(m_listener);
}

void LanguagePicker::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QWidget::changeEvent(event);
}

void LanguagePicker::retranslate()
{
    m_label->setText(core::uiText(kLabel));
    m_hint->setText(core::uiText(kHint));
    m_list->setItemText(0, core::uiText(core::composeText(kSystem, {nativeName(systemLanguage())})));
    showChoice();
}

void LanguagePicker::showChoice()
{
    const std::optional<QString>& chosen = core::selectedLanguage().value();
    const int index = m_list->findData(chosen ? *chosen : kSystemValue);
    const QSignalBlocker quiet(m_list);
    m_list->setCurrentIndex(index < 0 ? 0 : index);
}

}  // namespace ui
