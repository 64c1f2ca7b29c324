#include "core/text_lookup.h"

#include "core/text_tables.h"

#include <algorithm>

namespace core {

LanguageTable::LanguageTable(const TranslationEntries& entries)
{
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const std::vector<TextPiece> pieces = splitTextPieces(it.key());
        const bool hasPlaceholder = std::any_of(pieces.begin(), pieces.end(),
                                                [](const TextPiece& p) { return p.isPlaceholder; });
        if (!hasPlaceholder) {
            if (pieces.size() == 1)
                m_exact.insert(pieces.front().literal, renderTextTemplate(it.value(), {}));
            continue;
        }
        // A key that is nothing but a placeholder would claim every text.
        if (pieces.size() == 1)
            continue;
        m_templates.push_back(TextTemplate::fromPieces(it.key(), pieces, it.value()));
    }
    std::sort(m_templates.begin(), m_templates.end(),
              [](const TextTemplate& a, const TextTemplate& b) {
                  if (a.literalLength != b.literalLength)
                      return a.literalLength > b.literalLength;
                  return a.key < b.key;
              });
}

std::optional<QString> LanguageTable::lookup(const QString& text)
{
    const auto cached = m_cache.constFind(text);
    if (cached != m_cache.cend())
        return *cached;
    std::optional<QString> result = find(text);
    if (m_cache.size() > kCacheLimit)
        m_cache.clear();
    m_cache.insert(text, result);
    return result;
}

std::optional<QString> LanguageTable::find(const QString& text) const
{
    const auto exact = m_exact.constFind(text);
    if (exact != m_exact.cend())
        return *exact;
    for (const TextTemplate& candidate : m_templates) {
        if (std::optional<QString> result = candidate.apply(text))
            return result;
    }
    return std::nullopt;
}

TextLookup::TextLookup(TranslationSource source)
    : m_source(std::move(source))
{
}

TextLookup::~TextLookup() = default;

QString TextLookup::translate(const QString& language, const TextPair& text)
{
    if (language == u"en")
        return text.en;
    if (language == u"zh")
        return text.zh;
    LanguageTable* table = tableFor(language);
    if (!table)
        return text.en;
    if (std::optional<QString> result = table->lookup(text.en))
        return *result;
    // Simplified Chinese reads better to a Traditional Chinese reader than English.
    return language == u"zh-Hant" ? text.zh : text.en;
}

qsizetype TextLookup::cacheSize(const QString& language) const
{
    const auto found = m_tables.find(language);
    return found == m_tables.end() || !found->second ? 0 : found->second->cacheSize();
}

LanguageTable* TextLookup::tableFor(const QString& language)
{
    auto found = m_tables.find(language);
    if (found == m_tables.end()) {
        std::unique_ptr<LanguageTable> table;
        if (std::optional<TranslationEntries> entries = m_source ? m_source(language) : std::nullopt)
            table = std::make_unique<LanguageTable>(*entries);
        found = m_tables.emplace(language, std::move(table)).first;
    }
    return found->second.get();
}

TextLookup& builtInTextLookup()
{
    static TextLookup lookup(builtInTranslations);
    return lookup;
}

QString translateText(const QString& language, const TextPair& text)
{
    return builtInTextLookup().translate(language, text);
}

QString translateText(const QString& language, const QString& en, const QString& zh)
{
    return builtInTextLookup().translate(language, TextPair{en, zh});
}

}  // namespace core
