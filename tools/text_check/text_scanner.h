#pragma once

#include <QString>

#include <vector>

namespace textcheck {

// One TextPair that the code writes with two string literals.
struct CodeText {
    QString en;
    QString zh;
    QString where;  // file:line
};

// Finds every `TextPair{"...", "..."}` and `TextPair("...", "...")`, also as a
// declaration (`TextPair name{...}`, `TextPair name = {...}`), whose two
// arguments are string literals (plain, u"", u8"", with the _s suffix, inside
// QStringLiteral(), or adjacent literals joined). Other TextPairs are skipped.
std::vector<CodeText> scanSourceText(const QString& text, const QString& fileName);

// scanSourceText over every .h and .cpp file below `folder`. Throws
// std::runtime_error for a file it cannot read.
std::vector<CodeText> scanSourceFolder(const QString& folder);

}  // namespace textcheck
