#include "core/text_tables.h"

#include "base/diagnostics.h"
#include "base/errors.h"
#include "base/json.h"

#include <QFile>

namespace core {

QStringList translatedLanguages()
{
    return {QStringLiteral("zh-Hant"), QStringLiteral("fr"), QStringLiteral("es"),
            QStringLiteral("pt"), QStringLiteral("ja"), QStringLiteral("ko")};
}

TranslationEntries readTranslationTable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw base::FileSystemError(QStringLiteral("read"), path, file.errorString());
    base::Json document;
    try {
        document = base::parseJson(file.readAll());
    } catch (const base::FormatError& error) {
        throw base::FormatError(path + QStringLiteral(": ") + error.message());
    }
    if (!document.is_object())
        throw base::FormatError(QStringLiteral("%1: not a JSON object").arg(path));
    TranslationEntries entries;
    for (const auto& [key, value] : document.items()) {
        const QString text = base::jsonText(value);
        if (!text.isEmpty())
            entries.insert(QString::fromStdString(key), text);
    }
    return entries;
}

TranslationEntries loadTranslationTable(const QString& path)
{
    try {
        return readTranslationTable(path);
    } catch (const std::exception& error) {
        // The screens fall back to English or Simplified Chinese text.
        base::logDiagnostic(QStringLiteral("读翻译表失败：") + base::errorMessage(error));
        return TranslationEntries{};
    }
}

std::optional<TranslationEntries> builtInTranslations(const QString& language)
{
    if (!translatedLanguages().contains(language))
        return std::nullopt;
    return loadTranslationTable(QStringLiteral(":/texts/%1.json").arg(language));
}

}  // namespace core
