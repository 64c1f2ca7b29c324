#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace core {

// One component built into the program and the text of its licence notice.
struct LegalNotice {
    QString packageName;
    QString text;
};

// What one of the program's own notices covers: the components that the
// program links (patterns of shared-library names such as "libQt6*.so*") and
// the files it ships below its data folder (patterns of paths relative to
// that folder). A notice with neither covers code compiled into the program.
struct NoticeCoverage {
    QString packageName;
    QString file;  // below ":/assets/licenses/" and assets/licenses/
    QStringList linkedLibraries;
    QStringList shippedFiles;
};

// The program's own notices, in the order the notices page lists them.
const std::vector<NoticeCoverage>& builtInNoticeCoverage();

// A lazily produced sequence of notices: calls `consumer` for each notice in
// order and stops as soon as it returns false.
using LegalNoticeSource = std::function<void(const std::function<bool(const LegalNotice&)>& consumer)>;

// Adds a source to the process-wide registry that the open-source notices page
// lists. UI thread only.
void addLegalNoticeSource(LegalNoticeSource source);

// Every registered notice, source by source, until `consumer` returns false.
void forEachLegalNotice(const std::function<bool(const LegalNotice&)>& consumer);
std::vector<LegalNotice> allLegalNotices();

// Registers the program's own notices: those of linked and compiled-in
// components always, and those of shipped files only while one of their files
// is present below `dataFolder` (checked at each listing, so a model removed
// from the installation drops its notice). Each text is read, on first use,
// from ":/assets/licenses/<file>" and cached. A notice that cannot be read is
// left out with the diagnostic line "license <file>: <error>". Registers once;
// later calls do nothing.
void registerLegalNotices(const QString& dataFolder);
// The same for the running program's data folder, "data" beside it.
void registerLegalNotices();

// Forgets every source (tests).
void resetLegalNotices();

}  // namespace core
