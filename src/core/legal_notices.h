#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace core {

// One component built into the program and the text of its licence notice.
struct LegalNotice {
    QString packageName;
    QString text;
};

// A lazily produced sequence of notices: calls `consumer` for each notice in
// order and stops as soon as it returns false.
using LegalNoticeSource = std::function<void(const std::function<bool(const LegalNotice&)>& consumer)>;

// Adds a source to the process-wide registry that the open-source notices page
// lists. UI thread only.
void addLegalNoticeSource(LegalNoticeSource source);

// Every registered notice, source by source, until `consumer` returns false.
void forEachLegalNotice(const std::function<bool(const LegalNotice&)>& consumer);
std::vector<LegalNotice> allLegalNotices();

// Registers the notices of the components that the program links: each text
// is read, on first use, from ":/assets/licenses/<file>" and cached. A notice
// that cannot be read is left out with the diagnostic line
// "license <file>: <error>". Registers once; later calls do nothing.
void registerLegalNotices();

// Forgets every source (tests).
void resetLegalNotices();

}  // namespace core
