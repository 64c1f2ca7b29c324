#pragma once

#include "core/text_pair.h"

#include <QString>

#include <optional>
#include <span>

namespace core {

class TextLookup;

// A short reason code as the session log and status maps keep it, with its label.
struct ReasonCode {
    QString code;
    TextPair label;
};

// Every known code, in the order in which they are tested.
std::span<const ReasonCode> reasonCodes();

// The label of `code` in `language`: "" for no code, the table's label through
// the text lookup for a known code, and the code itself for any other.
QString reasonLabel(const std::optional<QString>& code, const QString& language);
QString reasonLabel(const std::optional<QString>& code, const QString& language, TextLookup& lookup);

}  // namespace core
