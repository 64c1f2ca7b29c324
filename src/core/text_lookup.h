#pragma once

#include "core/text_pair.h"
#include "core/text_template.h"

#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace core {

// English text (or English template) -> translated text, for one language.
using TranslationEntries = QHash<QString, QString>;

// Gives the translation entries of a language, or none when the language has
// no table. Asked at most once per language and lookup engine.
using TranslationSource = std::function<std::optional<TranslationEntries>(const QString& language)>;

// The translations of one language, ready for lookups, with its result cache.
class LanguageTable {
public:
    // The cache is emptied, not trimmed, when a text would be stored past this size.
    static constexpr qsizetype kCacheLimit = 4000;

    explicit LanguageTable(const TranslationEntries& entries);

    // The translation of `text`, or none. Results, also none, are cached.
    std::optional<QString> lookup(const QString& text);

    qsizetype cacheSize() const { return m_cache.size(); }
    const std::vector<TextTemplate>& templates() const { return m_templates; }

private:
    std::optional<QString> find(const QString& text) const;

    QHash<QString, QString> m_exact;
    std::vector<TextTemplate> m_templates;  // longest literal first, then by key
    QHash<QString, std::optional<QString>> m_cache;
};

// Picks the text of a TextPair for one of the eight interface languages: "en"
// and "zh" take their side of the pair; the others look the English text up in
// their table, falling back to Simplified Chinese for "zh-Hant" and to English
// otherwise. Tables are built on first use. UI thread only: nothing is locked.
class TextLookup {
public:
    explicit TextLookup(TranslationSource source);
    ~TextLookup();
    TextLookup(const TextLookup&) = delete;
    TextLookup& operator=(const TextLookup&) = delete;

    QString translate(const QString& language, const TextPair& text);
    QString translate(const QString& language, const QString& en, const QString& zh)
    {
        return translate(language, TextPair{en, zh});
    }

    // Test hook: entries in the cache of `language`, 0 when its table is not built.
    qsizetype cacheSize(const QString& language) const;

private:
    LanguageTable* tableFor(const QString& language);

    TranslationSource m_source;
    // A language without a table keeps a null entry, so its source is asked once.
    std::map<QString, std::unique_ptr<LanguageTable>> m_tables;
};

// The process-wide lookup over the translation tables built into the application.
TextLookup& builtInTextLookup();

// translate() of the process-wide lookup. For code that holds a language code
// rather than a widget: reason labels, the device check.
QString translateText(const QString& language, const TextPair& text);
QString translateText(const QString& language, const QString& en, const QString& zh);

}  // namespace core
