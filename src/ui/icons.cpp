#include "ui/icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <QtMath>
#include <cmath>

namespace ui {
namespace {

// Draws into a 24-unit square.
void drawGlyph(QPainter& p, Glyph glyph, const QColor& colour)
{
    QPen pen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Settings: {
        QPainterPath teeth;
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            teeth.moveTo(12 + 7 * std::cos(a), 12 + 7 * std::sin(a));
            teeth.lineTo(12 + 10 * std::cos(a), 12 + 10 * std::sin(a));
        }
        p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(teeth);
        p.setPen(pen);
        p.drawEllipse(QPointF(12, 12), 7, 7);
        p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
        break;
    }
    case Glyph::Info:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(12, 7.5), 1.4, 1.4);
        break;
    case Glyph::Assignment:
        p.drawRoundedRect(QRectF(5, 4, 14, 17), 2, 2);
        p.drawLine(QPointF(8.5, 10), QPointF(15.5, 10));
        p.drawLine(QPointF(8.5, 13.5), QPointF(15.5, 13.5));
        p.drawLine(QPointF(8.5, 17), QPointF(12.5, 17));
        p.drawRoundedRect(QRectF(9, 2.5, 6, 3), 1, 1);
        break;
    case Glyph::HealthAndSafety: {
        QPainterPath shield;
        shield.moveTo(12, 2.5);
        shield.lineTo(19.5, 5.5);
        shield.cubicTo(19.5, 13, 17, 18.5, 12, 21.5);
        shield.cubicTo(7, 18.5, 4.5, 13, 4.5, 5.5);
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawLine(QPointF(12, 8.5), QPointF(12, 15.5));
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        break;
    }
    case Glyph::Back:
        p.drawLine(QPointF(19, 12), QPointF(5, 12));
        p.drawLine(QPointF(11, 6), QPointF(5, 12));
        p.drawLine(QPointF(11, 18), QPointF(5, 12));
        break;
    }
}

class GlyphEngine final : public QIconEngine {
public:
    GlyphEngine(Glyph glyph, QColor colour)
        : m_glyph(glyph)
        , m_colour(colour)
    {
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        QColor colour = m_colour;
        if (mode == QIcon::Disabled)
            colour.setAlphaF(colour.alphaF() * 0.5);
        drawGlyph(*painter, m_glyph, colour);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new GlyphEngine(m_glyph, m_colour); }

private:
    Glyph m_glyph;
    QColor m_colour;
};

}  // namespace

QIcon glyphIcon(Glyph glyph, const QColor& colour)
{
    return QIcon(new GlyphEngine(glyph, colour));
}

}  // namespace ui
