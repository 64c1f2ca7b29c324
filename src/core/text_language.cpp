#include "core/text_language.h"


namespace core {
namespace {

bool isAlpha(QStringView text)
{
    for (QChar c : text) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return !text.isEmpty();
}

bool isDigits(QStringView text)
{
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return !text.isEmpty();
}

QString canonicalLanguage(QStringView language)
{
    const QString lower = language.toString().toLower();
    // Qt maps ISO 639-2 and -3 codes ("zho", "fra") to their two-letter form.
    if (lower.size() == 3 && isAlpha(lower)) {
        const QLocale::Language known = QLocale::codeToLanguage(lower);
        if (known != QLocale::AnyLanguage && known != QLocale::C)
            return QLocale::languageToCode(known, QLocale::ISO639Part1);
    }
    return lower;
}

}  // namespace

QStringList interfaceLanguages()
{
    return {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("zh-Hant"),
            QStringLiteral("fr"), QStringLiteral("es"), QStringLiteral("pt"),
            QStringLiteral("ja"), QStringLiteral("ko")};
}

bool isInterfaceLanguage(QStringView code)
{
    return interfaceLanguages().contains(code);
}

QString normalizeLanguageTag(QStringView language, QStringView script, QStringView country)
{
    const QString code = canonicalLanguage(language);
    if (code == u"zh") {
        if (!script.isEmpty())
            return script.compare(u"Hant", Qt::CaseInsensitive) == 0 ? QStringLiteral("zh-Hant")
                                                                    : QStringLiteral("zh");
        const QString region = country.toString().toUpper();
        if (region == u"TW" || region == u"HK" || region == u"MO")
            return QStringLiteral("zh-Hant");
        return QStringLiteral("zh");
    }
    // "zh-Hant" is a tag of its own, never a bare language code.
    if (code != u"zh-hant" && isInterfaceLanguage(code))
        return code;
    return QStringLiteral("en");
}

QString normalizeLanguageTag(QStringView tag)
{
    // POSIX form: language[_territory][.codeset][@modifier].
    qsizetype end = tag.size();
    for (const char16_t stop : {u'.', u'@'}) {
        const qsizetype at = tag.indexOf(QChar(stop));
        if (at >= 0 && at < end)
            end = at;
    }
    QString name = tag.first(end).toString();
    name.replace(u'_', u'-');
    const QStringList parts = name.split(u'-');
    QStringView language;
    QStringView script;
    QStringView country;
    for (qsizetype index = 0; index < parts.size(); ++index) {
        const QStringView part = parts[index];
        if (index == 0) {
            language = part;
        } else if (script.isEmpty() && country.isEmpty() && part.size() == 4 && isAlpha(part)) {
            script = part;
        } else if (country.isEmpty()
                   && ((part.size() == 2 && isAlpha(part)) || (part.size() == 3 && isDigits(part)))) {
            country = part;
        }
    }
    if (!isAlpha(language))
        return QStringLiteral("en");
    return normalizeLanguageTag(language, script, country);
}

QString normalizeLanguageTag(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return QStringLiteral("en");
    const QString script = locale.script() == QLocale::AnyScript
        ? QString()
        : QLocale::scriptToCode(locale.script());
    const QString country = locale.territory() == QLocale::AnyTerritory
        ? QString()
        : QLocale::territoryToCode(locale.territory());
    return normalizeLanguageTag(QLocale::languageToCode(locale.language()), script, country);
}

QLocale interfaceLocale(QStringView code)
{
    if (code == u"zh")
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    if (code == u"zh-Hant")
        return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    if (code == u"fr")
        return QLocale(QLocale::French, QLocale::France);
    if (code == u"es")
        return QLocale(QLocale::Spanish, QLocale::Spain);
    if (code == u"pt")
        return QLocale(QLocale::Portuguese, QLocale::Brazil);
    if (code == u"ja")
        return QLocale(QLocale::Japanese, QLocale::Japan);
    if (code == u"ko")
        return QLocale(QLocale::Korean, QLocale::SouthKorea);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

}  // namespace core
