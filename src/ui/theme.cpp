#include "ui/theme.h"

#include "core/settings.h"
#include "core/ui_text.h"

#include <QLabel>
#include <QWidget>

namespace ui {
namespace {

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

constexpr TextStyleSpec kTextStyles[] = {
    {56, 300, 1.1, false},  {44, 300, 1.15, false}, {34, 400, 1.2, false},  {30, 600, 1.25, false},
    {26, 600, 1.3, false},  {22, 600, 1.35, false}, {18, 600, 1.4, false},  {15, 600, 1.45, false},
    {13.5, 600, 1.45, false}, {15, 400, 1.65, false}, {14, 400, 1.55, false}, {12.5, 400, 1.45, true},
    {14, 500, 1.3, false},  {12.5, 500, 1.3, false}, {11.5, 500, 1.3, true},
};

// The desktop fonts that cover each language's script here; the designed
// families come from another desktop and are usually absent.
QStringList desktopFonts(const QString& language)
{
    QStringList cjk;
    if (language == QLatin1String("ja"))
        cjk = {QStringLiteral("Noto Sans CJK JP")};
    else if (language == QLatin1String("ko"))
        cjk = {QStringLiteral("Noto Sans CJK KR")};
    else if (language == QLatin1String("zh-Hant"))
        cjk = {QStringLiteral("Noto Sans CJK TC")};
    cjk.append(QStringLiteral("Noto Sans CJK SC"));
    return QStringList{QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")} + cjk;
}

// The theme of the system language, for widgets that are not under a root.
const Theme& fallbackTheme()
{
    static Theme theme = buildTheme(Brightness::Light, core::uiLanguage());
    return theme;
}

}  // namespace

BrandPalette BrandPalette::light()
{
    return BrandPalette{
        .cardFill = withAlpha(Qt::white, 0.58),
        .outline = QColor(0xE4, 0xE2, 0xF3),
        .mutedText = QColor(0x7C, 0x7A, 0x99),
        .surface = QColor(0xFF, 0xFF, 0xFF),
        .primary = QColor(0x6D, 0x28, 0xD9),
        .brandTint = QColor(0xED, 0xE9, 0xFE),
        .onBrandTint = QColor(0x5B, 0x21, 0xB6),
        .errorTint = QColor(0xFD, 0xEC, 0xEC),
        .onErrorTint = QColor(0x8C, 0x1D, 0x18),
        .warningText = QColor(0xA8, 0x61, 0x00),
        .accent = QColor(0xEC, 0x48, 0x99),
    };
}

TextStyleSpec textStyleSpec(TextStyle style)
{
    return kTextStyles[int(style) - 1];
}

LanguageFonts fontsForLanguage(const QString& language)
{
    QStringList first;
    if (language == QLatin1String("ja"))
        first = {QStringLiteral("Yu Gothic UI"), QStringLiteral("Meiryo UI")};
    else if (language == QLatin1String("ko"))
        first = {QStringLiteral("Malgun Gothic")};
    else if (language == QLatin1String("zh-Hant"))
        first = {QStringLiteral("Microsoft JhengHei UI"), QStringLiteral("Microsoft JhengHei")};
    // Used as built: "Yu Gothic UI" stands twice in the Japanese list.
    return {QStringLiteral("Segoe UI"),
            first + QStringList{QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                                QStringLiteral("Yu Gothic UI"), QStringLiteral("Malgun Gothic")}};
}

QStringList themeFontFamilies(const QString& language)
{
    const LanguageFonts fonts = fontsForLanguage(language);
    return QStringList{fonts.family} + fonts.fallbacks + desktopFonts(language);
}

Theme buildTheme(Brightness brightness, const QString& language)
{
    Theme theme;
    theme.m_brightness = brightness;
    theme.m_language = language;
    theme.m_palette = BrandPalette::light();
    theme.m_families = themeFontFamilies(language);
    const BrandPalette& p = theme.m_palette;
    QPalette& c = theme.m_colours;
    if (brightness == Brightness::Light) {
        theme.m_text = kTextColor;
        theme.m_secondaryText = kSecondaryTextColor;
        c.setColor(QPalette::Window, p.surface);
        c.setColor(QPalette::Base, p.surface);
        c.setColor(QPalette::AlternateBase, p.brandTint);
        c.setColor(QPalette::Button, p.surface);
        c.setColor(QPalette::ToolTipBase, p.surface);
        c.setColor(QPalette::Mid, p.outline);
        c.setColor(QPalette::Midlight, p.outline);
    } else {
        // Never selected by the appearance mode; kept coherent for completeness.
        theme.m_text = QColor(0xEE, 0xEC, 0xFF);
        theme.m_secondaryText = QColor(0xB4, 0xB1, 0xD6);
        const QColor surface(0x17, 0x15, 0x2E);
        c.setColor(QPalette::Window, surface);
        c.setColor(QPalette::Base, surface.lighter(120));
        c.setColor(QPalette::AlternateBase, p.onBrandTint);
        c.setColor(QPalette::Button, surface.lighter(130));
        c.setColor(QPalette::ToolTipBase, surface);
        c.setColor(QPalette::Mid, QColor(0x3A, 0x37, 0x5E));
        c.setColor(QPalette::Midlight, QColor(0x3A, 0x37, 0x5E));
    }
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        c.setColor(role, theme.m_text);
    c.setColor(QPalette::PlaceholderText, theme.m_secondaryText);
    c.setColor(QPalette::Highlight, p.primary);
    c.setColor(QPalette::HighlightedText, Qt::white);
    c.setColor(QPalette::Link, p.primary);
    c.setColor(QPalette::LinkVisited, p.onBrandTint);
    c.setColor(QPalette::Disabled, QPalette::WindowText, theme.m_secondaryText);
    c.setColor(QPalette::Disabled, QPalette::Text, theme.m_secondaryText);
    c.setColor(QPalette::Disabled, QPalette::ButtonText, theme.m_secondaryText);
    return theme;
}

QFont Theme::font(TextStyle style) const
{
    const TextStyleSpec spec = textStyleSpec(style);
    QFont font;
    font.setFamilies(m_families);
    // Pixel sizes as designed: a point is 4/3 of a logical pixel at 96 dpi.
    font.setPointSizeF(spec.pixelSize * 0.75);
    font.setWeight(QFont::Weight(spec.weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return font;
}

QColor Theme::colourOf(TextStyle style) const
{
    return textStyleSpec(style).secondaryColour ? m_secondaryText : m_text;
}

QString Theme::styleSheet() const
{
    auto rgba = [](const QColor& colour) {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(colour.red())
            .arg(colour.green())
            .arg(colour.blue())
            .arg(colour.alphaF(), 0, 'f', 3);
    };
    const QColor hover = withAlpha(m_text, 0.06);
    const QColor pressed = withAlpha(m_text, 0.12);
    const BrandPalette& p = m_palette;
    return QStringLiteral(
               "QPushButton { border: 1px solid %1; border-radius: 10px; padding: 7px 16px; background: %2; }"
               "QPushButton:hover, QPushButton:focus { background: %3; }"
               "QPushButton:pressed { background: %4; }"
               "QPushButton:default { background: %5; color: white; border: none; }"
               "QPushButton:default:hover { background: %6; }"
               "QPushButton:default:pressed { background: %7; }"
               "QToolButton { border: none; border-radius: 16px; padding: 6px; background: transparent; }"
               "QToolButton:hover, QToolButton:focus { background: %3; }"
               "QToolButton:pressed { background: %4; }"
               "QComboBox { border: 1px solid %1; border-radius: 12px; padding: 6px 12px; background: %2; }"
               "QComboBox:hover, QComboBox:focus { border-color: %5; }"
               // The arrow sits inside the rounded box, without the frame
               // line that would read as a scroll bar beside it.
               "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 20px; "
               "border: none; }"
               "QComboBox::down-arrow { image: url(:/assets/brand/chevron-down.png); width: 12px; height: 12px; }"
               "QComboBox QAbstractItemView { border: 1px solid %1; selection-background-color: %8; "
               "selection-color: %9; }"
               "QDialog { background: %2; }"
               "QToolTip { border: 1px solid %1; background: %2; color: %10; padding: 4px; }")
        .arg(rgba(p.outline), rgba(p.surface), rgba(hover), rgba(pressed), rgba(p.primary),
             rgba(p.primary.lighter(110)), rgba(p.primary.darker(115)), rgba(p.brandTint), rgba(p.onBrandTint))
        .arg(rgba(m_text));
}

const Theme* g_shownTheme = nullptr;

void setShownTheme(const Theme* theme)
{
    g_shownTheme = theme;
}

const Theme* themeOf(const QWidget* context)
{
    for (const QWidget* widget = context; widget; widget = widget->parentWidget()) {
        if (const auto* carrier = dynamic_cast<const ThemeCarrier*>(widget))
            return carrier->shownTheme();
    }
    // Pages and dialogs are built before they join the root.
    return g_shownTheme;
}

BrandPalette brandPaletteOf(const QWidget* context)
{
    const Theme* theme = themeOf(context);
    return theme ? theme->palette() : BrandPalette::light();
}

QFont textFont(TextStyle style, const QWidget* context)
{
    const Theme* theme = themeOf(context);
    return (theme ? *theme : fallbackTheme()).font(style);
}

void applyTextStyle(QWidget* widget, TextStyle style, const QWidget* context)
{
    // The root re-applies marked styles when the language changes its fonts.
    widget->setProperty("vqTextStyle", int(style));
    const Theme* theme = themeOf(context ? context : widget);
    const Theme& shown = theme ? *theme : fallbackTheme();
    widget->setFont(shown.font(style));
    QPalette palette = widget->palette();
    const bool secondary = widget->property("vqSecondaryText").toBool();
    palette.setColor(QPalette::WindowText, secondary ? shown.secondaryTextColour() : shown.colourOf(style));
    widget->setPalette(palette);
}

QLabel* textLabel(TextStyle style, const QString& objectName, QWidget* parent, Wrap wrap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(wrap == Wrap::Yes);
    applyTextStyle(label, style);
    return label;
}

}  // namespace ui
