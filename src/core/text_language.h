#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace core {

// The eight interface languages: "en", "zh", "zh-Hant", "fr", "es", "pt", "ja", "ko".
QStringList interfaceLanguages();
bool isInterfaceLanguage(QStringView code);

// The interface language of a locale given by its parts: Chinese goes to "zh" or
// "zh-Hant" by script, else by country (TW, HK and MO are Traditional); every
// other language is itself when it is one of the eight, else "en". Case is
// canonicalised ("ZH", "tw"), and three-letter codes are taken as Qt knows them.
QString normalizeLanguageTag(QStringView language, QStringView script, QStringView country);

// The same for a locale tag as systems write it: BCP 47 ("zh-Hant-TW"), POSIX
// ("pt_BR.UTF-8@euro"), "C" or "POSIX".
QString normalizeLanguageTag(QStringView tag);

// The same for a QLocale, from its language, script and territory.
QString normalizeLanguageTag(const QLocale& locale);

// The locale the application sets for an interface language; it normalises back
// to `code`. An unknown code gives the English locale.
QLocale interfaceLocale(QStringView code);

}  // namespace core
