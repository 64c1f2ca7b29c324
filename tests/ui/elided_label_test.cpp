#include "ui/elided_label.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

TEST(ElidedLines, StayWithinTheWidthAndTheLinesAndMarkWhatIsCut)
{
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const struct {
        const char* why;
        QString text;
        int maxLines;
        bool cut;
    } cases[] = {
        {"empty", QString(), 3, false},
        {"short", QStringLiteral("Final exam"), 3, false},
        {"words over two lines", QStringLiteral("Final exam of the spring term in organic chemistry, part two"), 3, false},
        {"one word longer than every line", QString(5000, QLatin1Char('W')), 3, true},
        {"words without end", QStringLiteral("Final exam ").repeated(80'000), 2, true},
        {"breaks and tabs", QStringLiteral("Final\nexam\tone"), 1, false},
        {"a pair of surrogates at the cut", QString(999, QLatin1Char('a')) + QStringLiteral("\U0001F600tail"), 1, true},
    };
    constexpr int kWidth = 240;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QStringList lines = ui::elidedLines(c.text, font, kWidth, c.maxLines);
        EXPECT_LE(lines.size(), c.maxLines);
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), kWidth);
            EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\t')));
            EXPECT_TRUE(line.isEmpty() || !line.back().isHighSurrogate());
        }
        EXPECT_EQ(!lines.isEmpty() && lines.back().endsWith(QChar(0x2026)), c.cut);
        if (!c.cut) {
            EXPECT_EQ(lines.join(QLatin1Char(' ')).simplified(), c.text.simplified());
        }
    }
    EXPECT_EQ(ui::elidedToLength(QStringLiteral("Final exam"), 5), QStringLiteral("Fina\u2026"));
    EXPECT_EQ(ui::elidedToLength(QStringLiteral("Final"), 5), QStringLiteral("Final"));
    EXPECT_LE(metrics.horizontalAdvance(ui::elidedToWidth(QString(900'000, QLatin1Char('N')), metrics, 100)), 100);
}
