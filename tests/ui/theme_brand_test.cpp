#include "ui/brand.h"
#include "ui/theme.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

QStringList strings(std::initializer_list<const char*> names)
{
    QStringList list;
    for (const char* name : names)
        list.append(QString::fromUtf8(name));
    return list;
}

}  // namespace

TEST(Theme, FallbackFontsDependOnTheLanguage)
{
    const struct {
        const char* language;
        QStringList fallbacks;
    } cases[] = {
        {"ja", strings({"Yu Gothic UI", "Meiryo UI", "Microsoft YaHei UI", "Microsoft YaHei", "Yu Gothic UI",
                        "Malgun Gothic"})},
        {"ko", strings({"Malgun Gothic", "Microsoft YaHei UI", "Microsoft YaHei", "Yu Gothic UI", "Malgun Gothic"})},
        {"zh-Hant", strings({"Microsoft JhengHei UI", "Microsoft JhengHei", "Microsoft YaHei UI", "Microsoft YaHei",
                             "Yu Gothic UI", "Malgun Gothic"})},
        {"en", strings({"Microsoft YaHei UI", "Microsoft YaHei", "Yu Gothic UI", "Malgun Gothic"})},
        {"fr", strings({"Microsoft YaHei UI", "Microsoft YaHei", "Yu Gothic UI", "Malgun Gothic"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const ui::LanguageFonts fonts = ui::fontsForLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(fonts.family, QStringLiteral("Segoe UI"));
        EXPECT_EQ(fonts.fallbacks, c.fallbacks);
        // Every text of the theme carries the list, then this desktop's CJK fonts.
        const QStringList families = ui::buildTheme(ui::Brightness::Light, QString::fromLatin1(c.language))
                                         .font(ui::TextStyle::BodyMedium)
                                         .families();
        EXPECT_EQ(families.mid(0, 1 + c.fallbacks.size()), QStringList{fonts.family} + c.fallbacks);
    }
    EXPECT_TRUE(ui::themeFontFamilies(QStringLiteral("ja")).contains(QStringLiteral("Noto Sans CJK JP")));
}

TEST(Theme, TypeScaleAndPalette)
{
    const ui::Theme theme = ui::buildTheme(ui::Brightness::Light, QStringLiteral("en"));
    const struct {
        ui::TextStyle style;
        qreal pixels;
        int weight;
    } cases[] = {
        {ui::TextStyle::DisplayLarge, 56, 300}, {ui::TextStyle::HeadingSmall, 22, 600},
        {ui::TextStyle::TitleSmall, 13.5, 600}, {ui::TextStyle::BodyMedium, 14, 400},
        {ui::TextStyle::BodySmall, 12.5, 400},  {ui::TextStyle::LabelSmall, 11.5, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.style));
        const QFont font = theme.font(c.style);
        EXPECT_DOUBLE_EQ(font.pointSizeF(), c.pixels * 0.75);
        EXPECT_EQ(font.weight(), c.weight);
    }
    EXPECT_EQ(theme.colourOf(ui::TextStyle::BodySmall), theme.secondaryTextColour());
    EXPECT_EQ(theme.colourOf(ui::TextStyle::LabelSmall), theme.secondaryTextColour());
    EXPECT_EQ(theme.colourOf(ui::TextStyle::BodyMedium), QColor(0x1E, 0x1B, 0x4B));
    EXPECT_EQ(theme.colours().color(QPalette::Highlight), QColor(0x6D, 0x28, 0xD9));
    EXPECT_EQ(theme.palette().cardFill, QColor::fromRgbF(1, 1, 1, 0.58f));

    // A widget under no theme gets the light palette.
    QWidget orphan;
    EXPECT_EQ(ui::brandPaletteOf(&orphan), ui::BrandPalette::light());
    EXPECT_EQ(ui::brandPaletteOf(nullptr).primary, QColor(0x6D, 0x28, 0xD9));
}

TEST(Brand, GradientStopsAndRingSegments)
{
    EXPECT_EQ(ui::gradientAt(-1), QColor(0xEC, 0x48, 0x99));
    EXPECT_EQ(ui::gradientAt(0.55), QColor(0x8B, 0x5C, 0xF6));
    EXPECT_EQ(ui::gradientAt(2), QColor(0x3B, 0x82, 0xF6));

    for (std::optional<double> value : {std::optional<double>(), std::optional<double>(0.0),
                                        std::optional<double>(-0.3)})
        EXPECT_TRUE(ui::planProgressRing(value, 232).arcs.empty());

    const ui::RingPlan tiny = ui::planProgressRing(0.004, 232);
    EXPECT_EQ(tiny.arcs.size(), 2u);
    EXPECT_EQ(tiny.startDot, QPointF(116, 8));

    const ui::RingPlan full = ui::planProgressRing(1.0, 232);
    ASSERT_EQ(full.arcs.size(), 120u);
    // Clockwise from 12 o'clock: the end dot is back at the top, nearly blue.
    EXPECT_NEAR(full.endDot.x(), 116, 1e-9);
    EXPECT_NEAR(full.endDot.y(), 8, 1e-9);
    EXPECT_EQ(full.endDotColour, ui::gradientAt(119.5 / 120));
    EXPECT_GT(full.endDotColour.blue(), 240);
    EXPECT_NEAR(full.arcs.front().startRadians, M_PI / 2, 1e-12);
    EXPECT_LT(full.arcs.front().spanRadians, 0);

    const ui::RingPlan beyond = ui::planProgressRing(1.7, 232);
    EXPECT_EQ(beyond.arcs.size(), 120u);
    // Half a ring shows only the first half of the gradient.
    const ui::RingPlan half = ui::planProgressRing(0.5, 232);
    EXPECT_EQ(half.arcs.size(), 60u);
    EXPECT_EQ(half.arcs.back().colour, ui::gradientAt(59.5 / 120));
}

TEST(Brand, RingPaintsTheTrackAndTheGradient)
{
    ui::ProgressRing ring;
    ring.setLabel(QStringLiteral("Time used"));
    ring.setValue(0.5);
    EXPECT_EQ(ring.accessibleName(), QStringLiteral("Time used"));
    EXPECT_EQ(ring.accessibleDescription(), QStringLiteral("50%"));
    QImage image(232, 232, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    ring.render(&image);
    // Right-hand side (a quarter turn) is painted; the left side shows only the faint track.
    const QColor right = image.pixelColor(232 - 16, 116);
    const QColor left = image.pixelColor(16, 116);
    EXPECT_LT(right.green(), 150);
    EXPECT_GT(left.green(), 200);
}

TEST(Brand, ButtonWithoutActionIsInertAndBadgesElide)
{
    int clicks = 0;
    ui::GradientButton idle(QStringLiteral("Start"), nullptr);
    EXPECT_FALSE(idle.isEnabled());
    EXPECT_FALSE(idle.hasGlow());
    idle.click();
    ui::GradientButton live(QStringLiteral("Start"), [&] { ++clicks; });
    EXPECT_TRUE(live.isEnabled());
    EXPECT_TRUE(live.hasGlow());
    live.click();
    EXPECT_EQ(clicks, 1);

    ui::LevelBadge badge(QStringLiteral("A very long badge label that cannot possibly fit"), ui::TagTone::Warn);
    badge.resize(90, badge.sizeHint().height());
    EXPECT_TRUE(badge.shownLabel().endsWith(QChar(0x2026)));
    EXPECT_EQ(badge.foreground(), QColor(0x9A, 0x34, 0x12));
    ui::LevelBadge brand(QStringLiteral("Live"), ui::TagTone::Brand);
    EXPECT_EQ(brand.background(), QColor(0xED, 0xE9, 0xFE));

    ui::StatusPill pill(QIcon(), QStringLiteral("Screen"), true);
    EXPECT_EQ(pill.dotColour(), QColor(0x22, 0xC5, 0x5E));
    pill.setOk(false);
    EXPECT_NEAR(pill.dotColour().alphaF(), 0.5, 0.01);
    EXPECT_FALSE(ui::brandImage(QStringLiteral("mark.png")).isNull());
}
