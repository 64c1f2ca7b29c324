#pragma once

#include "core/text_lookup.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace core {

// The languages that have a translation table; "en" and "zh" are the code's own.
QStringList translatedLanguages();

// The translation source of the tables built into the application (Qt resources
// ":/texts/<code>.json"). A language outside translatedLanguages() has no table.
// Each table is read through loadTranslationTable; entries whose value is not a
// non-empty text are skipped.
std::optional<TranslationEntries> builtInTranslations(const QString& language);

// Reads one table file in the form of the built-in ones. Throws base::Error
// (FileSystemError, FormatError) naming the file and the fault.
TranslationEntries readTranslationTable(const QString& path);

// readTranslationTable that never fails: a file that cannot be read or is not a
// JSON object gives an empty table and one diagnostic line.
TranslationEntries loadTranslationTable(const QString& path);

}  // namespace core
