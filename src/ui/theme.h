#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

namespace ui {

// The eleven brand colours that screens read from the shown theme.
struct BrandPalette {
    QColor cardFill;
    QColor outline;
    QColor mutedText;
    QColor surface;
    QColor primary;
    QColor brandTint;
    QColor onBrandTint;
    QColor errorTint;
    QColor onErrorTint;
    QColor warningText;
    QColor accent;

    static BrandPalette light();
    friend bool operator==(const BrandPalette&, const BrandPalette&) = default;
};

// Fixed colours of the theme besides the palette.
inline const QColor kTextColor{0x1E, 0x1B, 0x4B};
inline const QColor kSecondaryTextColor{0x5B, 0x59, 0x7D};
inline const QColor kErrorColor{0xC5, 0x22, 0x1F};

// The fifteen text styles, numbered as the screens name them.
enum class TextStyle {
    DisplayLarge = 1,
    DisplayMedium,
    DisplaySmall,
    HeadingLarge,
    HeadingMedium,
    HeadingSmall,
    TitleLarge,
    TitleMedium,
    TitleSmall,
    BodyLarge,
    BodyMedium,
    BodySmall,
    LabelLarge,
    LabelMedium,
    LabelSmall,
};

struct TextStyleSpec {
    qreal pixelSize;
    int weight;  // CSS weight, 100..900
    qreal lineHeight;
    bool secondaryColour;
};
TextStyleSpec textStyleSpec(TextStyle style);

// The family of a language and its fallback list, as designed. The desktop
// fonts that stand in for them on this system follow in themeFontFamilies().
struct LanguageFonts {
    QString family;
    QStringList fallbacks;
};
LanguageFonts fontsForLanguage(const QString& language);

// What a QFont is given: the designed family and fallbacks, then the desktop
// fonts of this system that cover the language's script.
QStringList themeFontFamilies(const QString& language);

enum class Brightness { Light, Dark };

// Colours, type scale and fonts of everything shown, for one language.
class Theme {
public:
    Brightness brightness() const { return m_brightness; }
    const QString& language() const { return m_language; }
    const BrandPalette& palette() const { return m_palette; }
    // The toolkit's colour roles, generated from `primary` and the palette.
    const QPalette& colours() const { return m_colours; }
    QColor textColour() const { return m_text; }
    QColor secondaryTextColour() const { return m_secondaryText; }
    QStringList fontFamilies() const { return m_families; }

    QFont font(TextStyle style) const;
    QColor colourOf(TextStyle style) const;
    // The style sheet of standard controls: hover and focus overlays at 6 %,
    // pressed at 12 %, rounded inputs and buttons.
    QString styleSheet() const;

private:
    friend Theme buildTheme(Brightness brightness, const QString& language);

    Brightness m_brightness = Brightness::Light;
    QString m_language;
    BrandPalette m_palette;
    QPalette m_colours;
    QColor m_text;
    QColor m_secondaryText;
    QStringList m_families;
};

Theme buildTheme(Brightness brightness, const QString& language);

// A widget that carries the theme shown below it (the root screen).
class ThemeCarrier {
public:
    virtual ~ThemeCarrier() = default;
    virtual const Theme* shownTheme() const = 0;
};

// The theme that the root shows, for widgets not yet placed under it; none
// when no root exists.
void setShownTheme(const Theme* theme);

// The theme shown around `context` (else the root's), or none.
const Theme* themeOf(const QWidget* context);
// The palette of that theme, or the light palette when no theme carries one.
BrandPalette brandPaletteOf(const QWidget* context);

// Gives `widget` a text style of the theme around it (the light theme of the
// system language when there is none) and marks it, so that a change of
// language restyles it. A widget whose property "vqSecondaryText" is true
// takes the secondary text colour.
void applyTextStyle(QWidget* widget, TextStyle style, const QWidget* context = nullptr);
QFont textFont(TextStyle style, const QWidget* context);

enum class Wrap { No, Yes };
// A label under `parent` named `objectName`, in `style`, wrapping its text
// unless told otherwise.
QLabel* textLabel(TextStyle style, const QString& objectName, QWidget* parent, Wrap wrap = Wrap::Yes);

}  // namespace ui
