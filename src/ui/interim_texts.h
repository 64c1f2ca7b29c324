#pragma once

#include "core/settings.h"

#include <QLocale>
#include <QString>

namespace ui {

// Picks the Simplified Chinese or the English wording of a screen text by the
// chosen language, else the system locale.
// FIXME: stands in for the text tables of core until the screens use them.
inline QString interimText(const char* english, const char* simplifiedChinese)
{
    bool chinese = false;
    if (const auto& chosen = core::selectedLanguage().value()) {
        chinese = *chosen == QStringLiteral("zh");
    } else {
        const QLocale system = QLocale::system();
        chinese = system.language() == QLocale::Chinese && system.script() != QLocale::TraditionalHanScript;
    }
    return QString::fromUtf8(chinese ? simplifiedChinese : english);
}

}  // namespace ui
