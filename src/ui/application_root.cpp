#include "ui/application_root.h"

#include "base/async.h"
#include "core/app_main.h"
#include "core/settings.h"
#include "core/text_language.h"
#include "core/ui_text.h"
#include "ui/caption_bar.h"
#include "ui/home_screen.h"
#include "ui/join_screen.h"
#include "ui/page_stack.h"
#include "ui/session_in_progress_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>
#include <QVBoxLayout>

namespace ui {

QString systemLanguage()
{
    return core::systemUiLanguage();
}

QLocale localeForLanguage(const QString& code)
{
    if (code == QLatin1String("zh"))
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory);
    if (code == QLatin1String("zh-Hant"))
        return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory);
    return QLocale(code);
}

const QList<QLocale>& supportedLocales()
{
    static const QList<QLocale> locales = [] {
        QList<QLocale> list;
        for (const QString& code : core::appLanguages())
            list.append(localeForLanguage(code));
        return list;
    }();
    return locales;
}

QString effectiveLanguage()
{
    const std::optional<QString>& chosen = core::selectedLanguage().value();
    return chosen ? *chosen : systemLanguage();
}

ApplicationRoot::ApplicationRoot(std::optional<QString> openArgument, QWidget* parent)
    : QWidget(parent)
    , m_pages(new PageStack(this))
{
    setObjectName(QStringLiteral("applicationRoot"));
    setWindowTitle(QStringLiteral("Varnoquin"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    overlayCaptionBar(this, m_pages);

    core::NavigatorKey& key = core::appState().navigatorKey;
    key.attach(this);
    key.setFrameWaiter([] {
        if (ApplicationRoot* root = current())
            return root->nextFrame();
        base::Completer<void> turn;
        base::currentLoop().post([turn] { turn.complete(); });
        return turn.future();
    });
    rebuild();
    m_languageListener = core::selectedLanguage().addListener([this] { rebuild(); });
    m_pages->push(new HomeScreen(std::move(openArgument)));
}

ApplicationRoot::~ApplicationRoot()
{
    core::selectedLanguage().removeListener(m_languageListener);
    core::appState().navigatorKey.detach(this);
    if (shownTheme())
        setShownTheme(nullptr);
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator);
    // Nobody waits forever for a frame that will never come.
    for (const auto& waiter : m_frameWaiters)
        waiter.complete();
}

void ApplicationRoot::rebuild()
{
    m_language = effectiveLanguage();
    m_lightTheme = std::make_unique<Theme>(buildTheme(Brightness::Light, m_language));
    m_darkTheme = std::make_unique<Theme>(buildTheme(Brightness::Dark, m_language));
    setShownTheme(m_lightTheme.get());
    const Theme& theme = *m_lightTheme;

    // Standard controls speak the language too, where the toolkit ships it.
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        delete m_translator;
        m_translator = nullptr;
    }
    const QLocale locale = localeForLanguage(m_language);
    auto* translator = new QTranslator(this);
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        m_translator = translator;
    } else {
        delete translator;
    }

    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setPalette(theme.colours());
        app->setFont(theme.font(TextStyle::BodyMedium));
    }
    setPalette(theme.colours());
    setStyleSheet(theme.styleSheet());
    QLocale::setDefault(locale);
    // Pages and dialogs retranslate on the locale change that this sends them.
    setLocale(locale);
    for (QWidget* widget : findChildren<QWidget*>()) {
        const QVariant style = widget->property("vqTextStyle");
        if (style.isValid())
            applyTextStyle(widget, TextStyle(style.toInt()), this);
    }
}

ApplicationRoot* ApplicationRoot::current()
{
    return dynamic_cast<ApplicationRoot*>(core::appState().navigatorKey.currentState());
}

base::Future<void> ApplicationRoot::nextFrame()
{
    base::Completer<void> drawn;
    m_frameWaiters.push_back(drawn);
    update();
    return drawn.future();
}

bool ApplicationRoot::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !m_frameWaiters.empty()) {
        // The pages paint after their parent; the waiters run once the whole
        // frame is done.
        std::vector<base::Completer<void>> waiters = std::move(m_frameWaiters);
        m_frameWaiters.clear();
        base::currentLoop().post([waiters] {
            for (const auto& waiter : waiters)
                waiter.complete();
        });
    }
    return handled;
}

bool ApplicationRoot::hasContext() const
{
    return m_pages->count() > 0;
}

base::Future<void> ApplicationRoot::showSessionInProgressDialog()
{
    return ui::showSessionInProgressDialog(this);
}

void ApplicationRoot::pushJoinScreen(const core::JoinTarget& target)
{
    // The link or file already shown, handed over again, takes the place of its page, so that
    // repeated hand-overs do not pile up pages. A page that is starting its session stays.
    if (auto* shown = qobject_cast<JoinScreen*>(m_pages->top()); shown && shown->target()) {
        const core::JoinTarget& current = *shown->target();
        if (current.kind == target.kind && current.argument.trimmed() == target.argument.trimmed()) {
            if (shown->isStarting() || shown->isStarted())
                return;
            m_pages->pop();
        }
    }
    m_pages->push(new JoinScreen(target));
}

}  // namespace ui
