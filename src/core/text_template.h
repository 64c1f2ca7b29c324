#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace core {

// One piece of a text with placeholders: a run of literal text, or "{n}".
struct TextPiece {
    bool isPlaceholder = false;
    QString literal;  // literal pieces only, braces unescaped
    int number = 0;   // placeholders only

    friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// Splits a key or a translation into literal runs and placeholders, left to
// right: "{{" is a literal "{", "}}" a literal "}", "{" + decimal number + "}" a
// placeholder, and any other "{" a literal character. Adjacent literals are
// joined, so a key without placeholders gives at most one piece.
std::vector<TextPiece> splitTextPieces(QStringView text);

// Renders `pieces` with `values`: literals are copied; "{n}" becomes values[n]
// when that slot exists and is not empty, and is dropped otherwise.
QString renderTextPieces(const std::vector<TextPiece>& pieces, const QStringList& values);
QString renderTextTemplate(QStringView pattern, const QStringList& values);

// A translation-table key with placeholders, ready for matching: the English
// template as an anchored expression, and the translated template it renders.
struct TextTemplate {
    QString key;
    QRegularExpression expression;  // whole text, "." matching line breaks, lazy groups
    std::vector<int> placeholders;  // in the order in which they appear in the key
    std::vector<TextPiece> translation;
    QString prefix;  // literal text before the first placeholder
    QString suffix;  // literal text after the last placeholder
    qsizetype literalLength = 0;  // UTF-16 units of all literal pieces of the key

    // Builds the template of `pieces` (as split from `key`, at least one
    // placeholder among them) and its translation.
    static TextTemplate fromPieces(const QString& key, const std::vector<TextPiece>& pieces,
                                   const QString& translation);

    // The translated text for `text`, or an empty optional when `text` does not
    // have the key's form. An expression that failed to compile, or a match
    // that gave up at the engine's limit, is no match.
    std::optional<QString> apply(const QString& text) const;
};

}  // namespace core
