#pragma once

#include "text_scanner.h"

#include <QString>

#include <vector>

namespace textcheck {

// One fault of the tables, named by language ("zh" for zh.json, "code" for the
// sources) and key.
struct Problem {
    QString language;
    QString key;
    QString what;

    QString text() const;
};

// The languages whose files `checkTables` reads from the tables folder.
QStringList checkedLanguages();

// Checks <folder>/<code>.json of checkedLanguages() against the texts of the
// code: each file a JSON object of non-empty texts without repeated keys, every
// file holding the same keys and every key the code uses, translations keeping
// their key's placeholder numbers, French, Spanish and Portuguese keeping the
// white space at both ends, and zh.json agreeing with the code's Chinese side.
std::vector<Problem> checkTables(const std::vector<CodeText>& code, const QString& folder);

}  // namespace textcheck
