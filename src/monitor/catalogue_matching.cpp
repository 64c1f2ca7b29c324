#include "monitor/catalogue_matching.h"

namespace monitor {
namespace {

// Tested per UTF-16 unit of lower-cased text: accented letters and CJK are not word characters.
bool isWordUnit(QChar unit)
{
    const char16_t c = unit.unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || c == u'_';
}

}  // namespace

bool containsKeyword(const QString& text, const QString& keyword)
{
    if (keyword.isEmpty())
        return false;
    const QString haystack = text.toLower();
    const QString needle = keyword.toLower();
    const bool plain = !isWordUnit(needle.front()) && !isWordUnit(needle.back());
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        if (plain)
            return true;
        const qsizetype end = at + needle.size();
        const bool startsClear = at == 0 || !isWordUnit(haystack.at(at - 1));
        const bool endsClear = end == haystack.size() || !isWordUnit(haystack.at(end));
        if (startsClear && endsClear)
            return true;
    }
    return false;
}

std::pair<QString, QString> normalizeAddress(const QString& address)
{
    QString text = address.trimmed();
    if (const qsizetype scheme = text.indexOf(QLatin1String("://")); scheme >= 0)
        text = text.mid(scheme + 3);
    for (const QChar cut : {QLatin1Char('?'), QLatin1Char('#')}) {
        if (const qsizetype at = text.indexOf(cut); at >= 0)
            text.truncate(at);
    }
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    QString host = slash >= 0 ? text.left(slash) : text;
    const QString path = slash >= 0 ? text.mid(slash) : QStringLiteral("/");
    host = host.toLower();
    if (const qsizetype colon = host.indexOf(QLatin1Char(':')); colon >= 0)
        host.truncate(colon);
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return {host, path};
}

bool matchesAddressEntry(const QString& address, const QString& entry)
{
    const auto [host, path] = normalizeAddress(address);
    if (host.isEmpty() || host.contains(QLatin1Char(' ')))
        return false;
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    const QString entryHost = (slash >= 0 ? entry.left(slash) : entry).toLower();
    if (host != entryHost && !host.endsWith(QLatin1Char('.') + entryHost))
        return false;
    return slash < 0 || path.startsWith(entry.mid(slash), Qt::CaseSensitive);
}

bool isBrowser(const DetectionCatalogue& catalogue, const QString& program)
{
    return catalogue.browsers.contains(program);
}

std::optional<CategoryMatch> categoryOfProgram(const DetectionCatalogue& catalogue, const QString& program)
{
    for (const CatalogueCategory& category : catalogue.categories) {
        if (category.processes.contains(program))
            return CategoryMatch{&category, program};
    }
    return std::nullopt;
}

std::optional<CategoryMatch> categoryOfWindow(const DetectionCatalogue& catalogue, const WindowInfo& window)
{
    if (auto match = categoryOfProgram(catalogue, window.process))
        return match;
    if (!isBrowser(catalogue, window.process))
        return std::nullopt;
    if (window.url) {
        for (const CatalogueCategory& category : catalogue.categories) {
            for (const QString& entry : category.domains) {
                if (matchesAddressEntry(*window.url, entry))
                    return CategoryMatch{&category, entry};
            }
        }
    }
    for (const CatalogueCategory& category : catalogue.categories) {
        for (const QString& keyword : category.titleKeywords) {
            if (containsKeyword(window.title, keyword))
                return CategoryMatch{&category, keyword};
        }
    }
    return std::nullopt;
}

bool isToolProgram(const DetectionCatalogue& catalogue, const QString& program)
{
    if (isBrowser(catalogue, program))
        return false;
    for (const ToolPreset& preset : catalogue.toolPresets) {
        if (preset.programs.contains(program))
            return true;
    }
    return false;
}

std::optional<QString> referenceTitleWord(const DetectionCatalogue& catalogue, const QString& title)
{
    QString spaced = title;
    for (const QChar separator : {QLatin1Char('_'), QLatin1Char('-'), QLatin1Char('.')})
        spaced.replace(separator, QLatin1Char(' '));
    for (const QString& word : catalogue.referenceTitleWords) {
        if (containsKeyword(spaced, word))
            return word;
    }
    return std::nullopt;
}

bool isShellWindow(const DetectionCatalogue& catalogue, const WindowInfo& window)
{
    if (catalogue.shellProcesses.contains(window.process))
        return true;
    if (window.process == QLatin1String("explorer.exe"))
        return catalogue.shellExplorerTitles.contains(window.title);
    return false;
}

bool isExamPage(const DetectionCatalogue& catalogue, const WindowInfo& window, const QStringList& extraWords)
{
    if (catalogue.examApps.contains(window.process))
        return true;
    if (!isBrowser(catalogue, window.process))
        return false;
    if (window.url) {
        const auto [host, path] = normalizeAddress(*window.url);
        for (const QString& entry : catalogue.examPageDomains) {
            const bool matches = entry.contains(QLatin1Char('/')) ? matchesAddressEntry(*window.url, entry)
                                                                  : host.contains(entry);
            if (matches)
                return true;
        }
        for (const QRegularExpression& pattern : catalogue.examPagePaths) {
            if (pattern.match(path).hasMatch())
                return true;
        }
    }
    for (const QStringList& words : {catalogue.examPages, extraWords}) {
        for (const QString& word : words) {
            if (containsKeyword(window.title, word))
                return true;
        }
    }
    return false;
}

QSet<QString> modeCategories(const DetectionCatalogue& catalogue, const QString& mode)
{
    if (const auto found = catalogue.modes.constFind(mode); found != catalogue.modes.constEnd())
        return *found;
    if (const auto exam = catalogue.modes.constFind(QStringLiteral("exam")); exam != catalogue.modes.constEnd())
        return *exam;
    QSet<QString> all;
    for (const CatalogueCategory& category : catalogue.categories)
        all.insert(category.name);
    return all;
}

QSet<QString> allowedProgramSet(const DetectionCatalogue& catalogue, const QStringList& names)
{
    QSet<QString> allowed;
    for (const QString& name : names) {
        const QString lowered = name.toLower();
        allowed.insert(lowered);
        for (const QString& alias : catalogue.processAliases.value(lowered))
            allowed.insert(alias);
    }
    return allowed;
}

std::optional<QString> firmwareMatch(const DetectionCatalogue& catalogue, const QStringList& texts)
{
    for (const QString& text : texts) {
        const QString lowered = text.toLower();
        for (const QString& word : catalogue.vmFirmware) {
            if (lowered.contains(word.toLower()))
                return text;
        }
    }
    return std::nullopt;
}

}  // namespace monitor
