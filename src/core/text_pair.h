#pragma once

#include <QString>
#include <QStringList>

namespace core {

// A text the user sees, as the code writes it: the English source text, which is
// also the key of the translation tables, and the Simplified Chinese source text.
struct TextPair {
    QString en;
    QString zh;

    friend bool operator==(const TextPair&, const TextPair&) = default;
};

// Fills a composed text: both sides of `pattern` are templates with "{0}", "{1}",
// ... numbered in the order in which the English text composes them, and
// `values[n]` replaces "{n}" on both sides. The English result is what the
// translation tables match against their own templates, so the same values
// reach the translated text. A value that is itself a text (a reason label)
// must be translated before it is passed here; numbers keep the form given.
TextPair composeText(const TextPair& pattern, const QStringList& values);

}  // namespace core
