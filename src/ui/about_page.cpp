#include "ui/about_page.h"

#include "core/legal_notices.h"
#include "core/ui_text.h"
#include "ui/application_root.h"
#include "ui/brand.h"
#include "ui/icons.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ui {
namespace {

const core::TextPair kAbout{QStringLiteral("About"), QStringLiteral("关于")};
const core::TextPair kEdition{QStringLiteral("Varnoquin Candidate 0.4.14"), QStringLiteral("瓦诺应考端 0.4.14")};
const core::TextPair kPrivacyHeading{QStringLiteral("Privacy"), QStringLiteral("隐私")};
const core::TextPair kPrivacy{
    QStringLiteral("No account is required and no usage data is collected. Everything Varnoquin records remains on "
                   "the candidate's and the examiner's computers; evidence packages are encrypted so that only the "
                   "examiner can open them. If an examiner turns on live alerts, encrypted flagged items and "
                   "evidence packages pass through a relay that the examiner deploys and are deleted once "
                   "collected; the relay cannot read their contents. Pelmarovin Inc. has no access to any of it."),
    QStringLiteral("无需账号，不收集使用数据。瓦诺记录的全部内容仅保存在考生和主考人的电脑上；证据包加密后仅主考人可以"
                   "打开。主考人开启实时提醒时，加密的标记事项和证据包会经过主考人自己部署的中转，取走即删，中转读不到"
                   "其中内容。Pelmarovin Inc. 无法访问其中任何内容。")};
const core::TextPair kLicences{QStringLiteral("Open-source licenses"), QStringLiteral("开源许可")};
const core::TextPair kBack{QStringLiteral("Back"), QStringLiteral("返回")};
const core::TextPair kAboutToolkit{QStringLiteral("About Qt"), QStringLiteral("关于 Qt")};

// A page body that scrolls, with the given margins.
QVBoxLayout* scrollingBody(QWidget* page, QVBoxLayout* pageLayout, QMargins margins)
{
    const ScrollingBody scrolling = makeScrollingBody(page, QStringLiteral("pageBody"));
    QScrollArea* scroll = scrolling.area;
    QWidget* body = scrolling.body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(margins);
    column->setSpacing(0);
    pageLayout->addWidget(scroll, 1);
    return column;
}

void popPage()
{
    if (ApplicationRoot* root = ApplicationRoot::current())
        root->pages().pop();
}

}  // namespace

QString legalLine()
{
    return QStringLiteral("© 2026 Pelmarovin Inc. · support@pelmarovin.example");
}

PageHeader::PageHeader(QWidget* parent)
    : QWidget(parent)
    , m_back(new QPushButton(this))
    , m_title(new QLabel(this))
{
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setIcon(glyphIcon(Glyph::Back, kTextColor));
    m_back->setFlat(true);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    applyTextStyle(m_title, TextStyle::TitleLarge);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->addWidget(m_back);
    row->addWidget(m_title, 1);
    connect(m_back, &QPushButton::clicked, this, &popPage);
}

void PageHeader::setTitle(const QString& title)
{
    m_title->setText(title);
    m_back->setToolTip(core::uiText(kBack));
    m_back->setAccessibleName(core::uiText(kBack));
}

AboutPage::AboutPage(QWidget* parent)
    : QWidget(parent)
    , m_header(new PageHeader(this))
{
    setObjectName(QStringLiteral("aboutPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_header);
    QVBoxLayout* column = scrollingBody(this, layout, QMargins(32, 8, 32, 32));
    m_edition = textLabel(TextStyle::HeadingSmall, QStringLiteral("edition"), this);
    auto* legal = textLabel(TextStyle::BodyMedium, QStringLiteral("legalLine"), this);
    legal->setText(legalLine());
    legal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_privacyHeading = textLabel(TextStyle::TitleMedium, QStringLiteral("privacyHeading"), this);
    m_privacy = textLabel(TextStyle::BodyMedium, QStringLiteral("privacy"), this);
    m_licences = new QPushButton(this);
    m_licences->setObjectName(QStringLiteral("licences"));
    connect(m_licences, &QPushButton::clicked, this, [] {
        if (ApplicationRoot* root = ApplicationRoot::current())
            root->pages().push(new OpenSourceNoticesPage);
    });
    column->addWidget(m_edition);
    column->addWidget(legal);
    column->addSpacing(24);
    column->addWidget(m_privacyHeading);
    column->addSpacing(6);
    column->addWidget(m_privacy);
    column->addSpacing(24);
    column->addWidget(m_licences, 0, Qt::AlignLeft);
    column->addStretch();
    retranslate();
}

void AboutPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QWidget::changeEvent(event);
}

void AboutPage::retranslate()
{
    m_header->setTitle(core::uiText(kAbout));
    m_edition->setText(core::uiText(kEdition));
    m_privacyHeading->setText(core::uiText(kPrivacyHeading));
    m_privacy->setText(core::uiText(kPrivacy));
    m_licences->setText(core::uiText(kLicences));
}

OpenSourceNoticesPage::OpenSourceNoticesPage(QWidget* parent)
    : QWidget(parent)
    , m_header(new PageHeader(this))
    , m_aboutToolkit(new QPushButton(this))
{
    setObjectName(QStringLiteral("noticesPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_header);
    QVBoxLayout* column = scrollingBody(this, layout, QMargins(32, 8, 32, 32));
    auto* name = textLabel(TextStyle::HeadingSmall, QStringLiteral("productName"), this);
    name->setText(QString::fromLatin1(kProductName));
    auto* version = textLabel(TextStyle::BodyMedium, QStringLiteral("version"), this);
    version->setText(QString::fromLatin1(kProductVersion));
    auto* legal = textLabel(TextStyle::BodySmall, QStringLiteral("legalLine"), this);
    legal->setText(legalLine());
    column->addWidget(name);
    column->addWidget(version);
    column->addSpacing(18);
    column->addWidget(legal);
    column->addSpacing(18);
    m_aboutToolkit->setObjectName(QStringLiteral("aboutToolkit"));
    connect(m_aboutToolkit, &QPushButton::clicked, this, [this] { QMessageBox::aboutQt(this); });
    column->addWidget(m_aboutToolkit, 0, Qt::AlignLeft);
    column->addSpacing(12);
    core::forEachLegalNotice([&](const core::LegalNotice& notice) {
        auto* entry = new QPushButton(notice.packageName, this);
        entry->setObjectName(QStringLiteral("noticeName"));
        entry->setFlat(true);
        entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
        connect(entry, &QPushButton::clicked, this, [name = notice.packageName, text = notice.text] {
            if (ApplicationRoot* root = ApplicationRoot::current())
                root->pages().push(new LegalNoticePage(name, text));
        });
        column->addWidget(entry);
        return true;
    });
    column->addStretch();
    retranslate();
}

void OpenSourceNoticesPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QWidget::changeEvent(event);
}

void OpenSourceNoticesPage::retranslate()
{
    m_header->setTitle(core::uiText(kLicences));
    m_aboutToolkit->setText(core::uiText(kAboutToolkit));
}

LegalNoticePage::LegalNoticePage(const QString& packageName, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_packageName(packageName)
    , m_header(new PageHeader(this))
{
    setObjectName(QStringLiteral("noticePage"));
    m_header->setTitle(m_packageName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_header);
    auto* view = new QPlainTextEdit(text, this);
    view->setObjectName(QStringLiteral("noticeText"));
    view->setReadOnly(true);
    view->setFont(textFont(TextStyle::BodySmall, this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(32, 8, 32, 32);
    body->addWidget(view);
    layout->addLayout(body, 1);
}

void LegalNoticePage::changeEvent(QEvent* event)
{
    // The name is the component's own; only the back button speaks the language.
    if (event->type() == QEvent::LocaleChange)
        m_header->setTitle(m_packageName);
    QWidget::changeEvent(event);
}

void openAboutPage()
{
    if (ApplicationRoot* root = ApplicationRoot::current())
        root->pages().push(new AboutPage);
}

}  // namespace ui
