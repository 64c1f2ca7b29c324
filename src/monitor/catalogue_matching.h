#pragma once

#include "monitor/detection_catalogue.h"
#include "monitor/system_snapshot.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace monitor {

// The category a program or window belongs to, and what matched: the program
// name, the address entry or the title keyword.
struct CategoryMatch {
    const CatalogueCategory* category = nullptr;
    QString reason;

    QString name() const { return category ? category->name : QString(); }
};

// Whole-word search after lower-casing. A keyword that begins and ends with
// non-word characters (CJK names, for instance) matches anywhere.
bool containsKeyword(const QString& text, const QString& keyword);

// (lower-case host without port and "www.", path with its case, "/" when none).
std::pair<QString, QString> normalizeAddress(const QString& address);

// The address's host is the entry's host or one of its subdomains, and its path
// begins with the entry's path, when the entry has one.
bool matchesAddressEntry(const QString& address, const QString& entry);

bool isBrowser(const DetectionCatalogue& catalogue, const QString& program);
std::optional<CategoryMatch> categoryOfProgram(const DetectionCatalogue& catalogue, const QString& program);
// Programs first; titles and addresses only of browsers, addresses before titles.
std::optional<CategoryMatch> categoryOfWindow(const DetectionCatalogue& catalogue, const WindowInfo& window);
bool isToolProgram(const DetectionCatalogue& catalogue, const QString& program);
std::optional<QString> referenceTitleWord(const DetectionCatalogue& catalogue, const QString& title);
bool isShellWindow(const DetectionCatalogue& catalogue, const WindowInfo& window);
bool isExamPage(const DetectionCatalogue& catalogue, const WindowInfo& window, const QStringList& extraWords = {});
// An unknown mode flags what "exam" flags; without that, every category.
QSet<QString> modeCategories(const DetectionCatalogue& catalogue, const QString& mode);
QSet<QString> allowedProgramSet(const DetectionCatalogue& catalogue, const QStringList& names);
// The first text, as given, that names a virtual machine.
std::optional<QString> firmwareMatch(const DetectionCatalogue& catalogue, const QStringList& texts);

}  // namespace monitor
