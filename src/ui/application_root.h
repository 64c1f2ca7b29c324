#pragma once

#include "base/future.h"
#include "core/app_state.h"
#include "ui/theme.h"

#include <QLocale>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QTranslator;

namespace ui {

class PageStack;

// The language used when none is chosen: the system's first preferred
// locale, normalised to one of the eight interface languages.
QString systemLanguage();
// zh: Chinese in Simplified script; zh-Hant: Traditional; else the language alone.
QLocale localeForLanguage(const QString& code);
// The locales of the eight languages in their fixed order.
const QList<QLocale>& supportedLocales();
// The chosen language, else systemLanguage().
QString effectiveLanguage();

// The root screen: the page stack that code outside the screens reaches
// through the application's navigator key, starting with the home screen.
// It shows everything in the effective language and its theme and rebuilds
// them, keeping its pages, whenever the language choice changes.
class ApplicationRoot : public QWidget, public core::NavigatorState, public ThemeCarrier {
    Q_OBJECT
public:
    explicit ApplicationRoot(std::optional<QString> openArgument, QWidget* parent = nullptr);
    ~ApplicationRoot() override;

    // The root attached to the navigator key, if any.
    static ApplicationRoot* current();

    PageStack& pages() const { return *m_pages; }
    const QString& language() const { return m_language; }
    const Theme& lightTheme() const { return *m_lightTheme; }
    const Theme& darkTheme() const { return *m_darkTheme; }
    const Theme* shownTheme() const override { return m_lightTheme.get(); }

    // Completes after the next frame of the root has been drawn; asks for one.
    base::Future<void> nextFrame();

    bool hasContext() const override;
    base::Future<void> showSessionInProgressDialog() override;
    void pushJoinScreen(const core::JoinTarget& target) override;

protected:
    bool event(QEvent* event) override;

private:
    void rebuild();

    PageStack* m_pages;
    QString m_language;
    std::unique_ptr<Theme> m_lightTheme;
    std::unique_ptr<Theme> m_darkTheme;
    QTranslator* m_translator = nullptr;
    std::uint64_t m_languageListener = 0;
    std::vector<base::Completer<void>> m_frameWaiters;
};

}  // namespace ui
