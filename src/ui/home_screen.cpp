#include "ui/home_screen.h"

#include "base/async.h"
#include "base/task.h"
#include "core/app_main.h"
#include "core/ui_text.h"
#include "ui/about_page.h"
#include "ui/application_root.h"
#include "ui/brand.h"
#include "ui/device_check_screen.h"
#include "ui/home_startup.h"
#include "ui/icons.h"
#include "ui/join_screen.h"
#include "ui/page_stack.h"
#include "ui/settings_dialog.h"
#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {
namespace {

const core::TextPair kSettings{QStringLiteral("Settings"), QStringLiteral("设置")};
const core::TextPair kAbout{QStringLiteral("About"), QStringLiteral("关于")};
const core::TextPair kJoinTitle{QStringLiteral("Take an exam or interview"), QStringLiteral("参加考试或面试")};
const core::TextPair kJoinText{QStringLiteral("Open the exam link or session file provided by your examiner."),
                               QStringLiteral("打开主考人提供的考试链接或场次文件。")};
const core::TextPair kCheckTitle{QStringLiteral("Device check"), QStringLiteral("设备自检")};
const core::TextPair kCheckText{
    QStringLiteral("Check memory, display, local model and microphone before the exam. Nothing is saved."),
    QStringLiteral("考前检查内存、屏幕、本机模型与麦克风；不保存任何内容。")};

constexpr int kMaxContentWidth = 720;

QToolButton* titleBarButton(Glyph glyph, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(glyphIcon(glyph, kTextColor));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void pushPage(QWidget* page)
{
    if (ApplicationRoot* root = ApplicationRoot::current())
        root->pages().push(page);
    else
        page->deleteLater();
}

base::Task<void> runStartupAfterFirstFrame(QPointer<HomeScreen> home, std::optional<QString> openArgument)
{
    base::Future<void> frame = core::appState().navigatorKey.nextFrame();
    co_await frame;
    if (!home)
        co_return;
    base::Future<void> steps = home->startup().runHomeStartup(std::move(openArgument));
    co_await steps;
}

}  // namespace

HomeScreen::HomeScreen(std::optional<QString> openArgument, QWidget* parent)
    : QWidget(parent)
    , m_openArgument(std::move(openArgument))
    , m_startup(std::make_unique<HomeStartup>(this))
{
    setObjectName(QStringLiteral("homeScreen"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Title bar, below the window's caption.
    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(16, 8, 16, 0);
    titleBar->addStretch();
    m_settings = titleBarButton(Glyph::Settings, QStringLiteral("settings"), this);
    m_about = titleBarButton(Glyph::Info, QStringLiteral("about"), this);
    titleBar->addWidget(m_settings);
    titleBar->addWidget(m_about);
    page->addLayout(titleBar);
    connect(m_settings, &QToolButton::clicked, this, [] { SettingsDialog::open(); });
    connect(m_about, &QToolButton::clicked, this, [] { openAboutPage(); });

    // The body scrolls when the window is shorter than the content and
    // centres it otherwise.
    const ScrollingBody scrolling = makeScrollingBody(this, QStringLiteral("homeBody"));
    QScrollArea* scroll = scrolling.area;
    scroll->setObjectName(QStringLiteral("homeScroll"));
    QWidget* body = scrolling.body;
    auto* outer = new QHBoxLayout(body);
    outer->setContentsMargins(32, 32, 32, 32);
    auto* content = new QWidget(body);
    content->setMaximumWidth(kMaxContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(28);
    column->addStretch();
    column->addWidget(new LogoImage(56, content), 0, Qt::AlignHCenter);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    const QColor white(Qt::white);
    m_join = new ActionCard(glyphIcon(Glyph::Assignment, white), {}, {}, [] { pushPage(new JoinScreen); },
                            content);
    m_join->setObjectName(QStringLiteral("joinCard"));
    m_deviceCheck = new ActionCard(glyphIcon(Glyph::HealthAndSafety, white), {}, {},
                                   [] { pushPage(new DeviceCheckScreen); }, content);
    m_deviceCheck->setObjectName(QStringLiteral("deviceCheckCard"));
    cards->addWidget(m_join, 1);
    cards->addWidget(m_deviceCheck, 1);
    column->addLayout(cards);
    column->addStretch();
    outer->addStretch();
    outer->addWidget(content, 1);
    outer->addStretch();
    page->addWidget(scroll, 1);

    m_maker = new QLabel(QStringLiteral("Pelmarovin Inc."), this);
    m_maker->setObjectName(QStringLiteral("maker"));
    m_maker->setAlignment(Qt::AlignHCenter);
    applyTextStyle(m_maker, TextStyle::LabelSmall);
    page->addWidget(m_maker);
    page->addSpacing(20);

    core::setMenuCommand(QStringLiteral("about"), [] { openAboutPage(); });
    core::setMenuCommand(QStringLiteral("settings"), [] { SettingsDialog::open(); });
    retranslate();
}

HomeScreen::~HomeScreen()
{
    core::clearMenuCommand(QStringLiteral("about"));
    core::clearMenuCommand(QStringLiteral("settings"));
}

void HomeScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_startupRan)
        return;
    m_startupRan = true;
    base::unawaited(runStartupAfterFirstFrame(this, m_openArgument), QStringLiteral("home start-up"));
}

void HomeScreen::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QWidget::changeEvent(event);
}

void HomeScreen::retranslate()
{
    m_settings->setToolTip(core::uiText(kSettings));
    m_settings->setAccessibleName(core::uiText(kSettings));
    m_about->setToolTip(core::uiText(kAbout));
    m_about->setAccessibleName(core::uiText(kAbout));
    m_join->setTexts(core::uiText(kJoinTitle), core::uiText(kJoinText));
    m_deviceCheck->setTexts(core::uiText(kCheckTitle), core::uiText(kCheckText));
}

}  // namespace ui
