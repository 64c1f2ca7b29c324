#include "core/ui_text.h"

#include "core/settings.h"
#include "core/text_language.h"
#include "core/text_lookup.h"

namespace core {
namespace {

UiLanguageProvider& languageProvider()
{
    static UiLanguageProvider provider;
    return provider;
}

}  // namespace

QString uiLanguageOf(const QLocale& locale)
{
    return normalizeLanguageTag(locale);
}

QString uiText(const QLocale& locale, const TextPair& text)
{
    return translateText(uiLanguageOf(locale), text);
}

QString uiText(const QLocale& locale, const QString& en, const QString& zh)
{
    return uiText(locale, TextPair{en, zh});
}

QString systemUiLanguage()
{
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? QStringLiteral("en") : normalizeLanguageTag(languages.front());
}

void setUiLanguageProvider(UiLanguageProvider provider)
{
    languageProvider() = std::move(provider);
}

QString uiLanguage()
{
    const UiLanguageProvider& provider = languageProvider();
    const QString code = provider ? provider() : selectedLanguage().value().value_or(QString());
    if (code.isEmpty())
        return systemUiLanguage();
    return isInterfaceLanguage(code) ? code : normalizeLanguageTag(QStringView(code));
}

QString uiText(const TextPair& text)
{
    return translateText(uiLanguage(), text);
}

QString uiText(const QString& en, const QString& zh)
{
    return uiText(TextPair{en, zh});
}

}  // namespace core
