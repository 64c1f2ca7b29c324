#pragma once

#include <QColor>
#include <QIcon>

namespace ui {

enum class Glyph { Settings, Info, Assignment, HealthAndSafety, Back };

// A simple line icon drawn in `colour`, sharp at any size.
QIcon glyphIcon(Glyph glyph, const QColor& colour);

}  // namespace ui
