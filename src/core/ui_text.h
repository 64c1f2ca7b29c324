#pragma once

#include "core/text_pair.h"

#include <QLocale>
#include <QString>

#include <functional>

namespace core {

// The interface language of a context's locale (a widget's locale(); src/ui/
// adds the QWidget overloads).
QString uiLanguageOf(const QLocale& locale);

// The text of `text` for the context's interface language, from the built-in tables.
QString uiText(const QLocale& locale, const TextPair& text);
QString uiText(const QLocale& locale, const QString& en, const QString& zh);

// The system's interface language: the first entry of the system locale's
// interface languages (it follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG).
QString systemUiLanguage();

// Where the process's interface language comes from when no context is at hand.
// By default it is selectedLanguage(), else systemUiLanguage(); an empty provider
// restores that default. An empty text from a provider means the system's
// language too. Any other text is normalised as a locale tag.
using UiLanguageProvider = std::function<QString()>;
void setUiLanguageProvider(UiLanguageProvider provider);
QString uiLanguage();

// The text of `text` in uiLanguage().
QString uiText(const TextPair& text);
QString uiText(const QString& en, const QString& zh);

}  // namespace core
