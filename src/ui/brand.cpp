#include "ui/brand.h"

#include "ui/theme.h"

#include <QAccessible>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QtMath>
#include <algorithm>
#include <cmath>

namespace ui {
namespace {

const QColor kPink(0xEC, 0x48, 0x99);
const QColor kViolet(0x8B, 0x5C, 0xF6);
const QColor kBlue(0x3B, 0x82, 0xF6);
const QColor kBackdrop(0xEE, 0xF0, 0xFB);

QColor mix(const QColor& from, const QColor& to, double t)
{
    auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

QGraphicsDropShadowEffect* shadow(QWidget* owner, const QColor& colour, qreal alpha, qreal dy, qreal blur)
{
    auto* effect = new QGraphicsDropShadowEffect(owner);
    effect->setColor(withAlpha(colour, alpha));
    effect->setOffset(0, dy);
    effect->setBlurRadius(blur);
    return effect;
}

struct ToneColours {
    QColor background;
    QColor foreground;
};

ToneColours toneColours(TagTone tone, const QWidget* context)
{
    const BrandPalette palette = brandPaletteOf(context);
    const Theme* theme = themeOf(context);
    switch (tone) {
    case TagTone::Neutral:
        return {withAlpha(Qt::white, 0.75), theme ? theme->secondaryTextColour() : kSecondaryTextColor};
    case TagTone::Brand:
        return {palette.brandTint, palette.onBrandTint};
    case TagTone::Ok:
        return {withAlpha(QColor(0x22, 0xC5, 0x5E), 0.13), QColor(0x15, 0x80, 0x3D)};
    case TagTone::Warn:
        return {withAlpha(QColor(0xF5, 0x9E, 0x0B), 0.15), QColor(0x9A, 0x34, 0x12)};
    case TagTone::Error:
        return {palette.errorTint, palette.onErrorTint};
    }
    return {};
}

QFont styledFont(TextStyle style, const QWidget* context, int weight = 0)
{
    QFont font = textFont(style, context);
    if (weight)
        font.setWeight(QFont::Weight(weight));
    return font;
}

// A label that follows the theme's text styles.
QLabel* styledLabel(const QString& text, TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    applyTextStyle(label, style, parent);
    return label;
}

}  // namespace

QColor gradientAt(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    if (t < 0.55)
        return mix(kPink, kViolet, t / 0.55);
    return mix(kViolet, kBlue, (t - 0.55) / 0.45);
}

QPixmap brandImage(const QString& name)
{
    return QPixmap(QStringLiteral(":/assets/brand/") + name);
}

void paintGradientFill(QPainter& painter, const QRectF& rect, qreal radius)
{
    static const QPixmap gradient = brandImage(QStringLiteral("gradient.png"));
    QPainterPath shape;
    if (radius < 0)
        shape.addEllipse(rect);
    else
        shape.addRoundedRect(rect, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.fillPath(shape, kViolet);
    if (!gradient.isNull())
        painter.drawPixmap(rect, gradient, gradient.rect());
    painter.restore();
}

void paintPageBackdrop(QPainter& painter, const QRectF& rect)
{
    static const QPixmap backdrop = brandImage(QStringLiteral("backdrop.png"));
    painter.fillRect(rect, kBackdrop);
    if (!backdrop.isNull()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect, backdrop, backdrop.rect());
        painter.restore();
    }
}

GlassCard::GlassCard(int spacing, QWidget* parent)
    : QFrame(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(spacing, spacing, spacing, spacing);
    setGraphicsEffect(shadow(this, QColor(0x43, 0x38, 0xCA), 0.08, 10, 30));
}

void GlassCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withAlpha(Qt::white, 0.85), 1));
    painter.setBrush(brandPaletteOf(this).cardFill);
    painter.drawRoundedRect(box, 24, 24);
}

GradientButton::GradientButton(const QString& label, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    setAction(std::move(action));
}

void GradientButton::setAction(std::function<void()> action)
{
    m_action = std::move(action);
    setEnabled(bool(m_action));
    if (m_action)
        setGraphicsEffect(shadow(this, kViolet, 0.35, 8, 20));
    else
        setGraphicsEffect(nullptr);
    update();
}

bool GradientButton::hasGlow() const
{
    return graphicsEffect() != nullptr;
}

void GradientButton::setButtonHeight(int height)
{
    m_height = height;
    updateGeometry();
}

void GradientButton::setFullWidth(bool fullWidth)
{
    m_fullWidth = fullWidth;
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

QSize GradientButton::sizeHint() const
{
    const QFontMetrics metrics(styledFont(TextStyle::LabelLarge, this, 600));
    int width = 40 + metrics.horizontalAdvance(text());
    if (!icon().isNull())
        width += 18 + 8;
    return QSize(width, m_height);
}

void GradientButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_action)
        painter.setOpacity(0.5);
    const QRectF box = rect();
    const qreal radius = box.height() / 2.9;
    paintGradientFill(painter, box, radius);
    if (m_action && (isDown() || underMouse())) {
        QPainterPath shape;
        shape.addRoundedRect(box, radius, radius);
        painter.fillPath(shape, withAlpha(Qt::white, isDown() ? 0.12 : 0.06));
    }
    const QFont font = styledFont(TextStyle::LabelLarge, this, 600);
    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(text());
    const int contentWidth = textWidth + (icon().isNull() ? 0 : 26);
    qreal x = (box.width() - contentWidth) / 2;
    if (!icon().isNull()) {
        icon().paint(&painter, QRect(int(x), int((box.height() - 18) / 2), 18, 18));
        x += 26;
    }
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(x, 0, textWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

LogoImage::LogoImage(int size, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
}

void LogoImage::paintEvent(QPaintEvent*)
{
    static const QPixmap mark = brandImage(QStringLiteral("mark.png"));
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), mark);
}

LevelBadge::LevelBadge(const QString& label, TagTone tone, QIcon icon, bool gradientDot, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_tone(tone)
    , m_icon(std::move(icon))
    , m_dot(gradientDot)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void LevelBadge::setLabel(const QString& label)
{
    m_label = label;
    updateGeometry();
    update();
}

QColor LevelBadge::background() const
{
    return toneColours(m_tone, this).background;
}

QColor LevelBadge::foreground() const
{
    return toneColours(m_tone, this).foreground;
}

QSize LevelBadge::sizeHint() const
{
    const QFontMetrics metrics(styledFont(TextStyle::LabelMedium, this, 600));
    int width = 20 + metrics.horizontalAdvance(m_label);
    if (m_dot)
        width += 7 + 6;
    if (!m_icon.isNull())
        width += 13 + 5;
    return QSize(width, metrics.height() + 8);
}

QSize LevelBadge::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    return QSize(std::min(hint.width(), 48), hint.height());
}

QString LevelBadge::shownLabel() const
{
    int room = width() - 20 - (m_dot ? 13 : 0) - (m_icon.isNull() ? 0 : 18);
    const QFontMetrics metrics(styledFont(TextStyle::LabelMedium, this, 600));
    return metrics.elidedText(m_label, Qt::ElideRight, std::max(room, 0));
}

void LevelBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ToneColours colours = toneColours(m_tone, this);
    const QRectF box = rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.background);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    qreal x = 10;
    if (m_dot) {
        paintGradientFill(painter, QRectF(x, (box.height() - 7) / 2, 7, 7), -1);
        x += 13;
    }
    if (!m_icon.isNull()) {
        m_icon.paint(&painter, QRect(int(x), int((box.height() - 13) / 2), 13, 13));
        x += 18;
    }
    painter.setFont(styledFont(TextStyle::LabelMedium, this, 600));
    painter.setPen(colours.foreground);
    painter.drawText(QRectF(x, 0, box.width() - x - 10, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     shownLabel());
}

StatusPill::StatusPill(QIcon icon, const QString& label, bool ok, QWidget* parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_label(label)
    , m_ok(ok)
{
    // The label is painted; assistive technology reads it from here.
    setAccessibleName(label);
}

void StatusPill::setLabel(const QString& label)
{
    m_label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void StatusPill::setOk(bool ok)
{
    m_ok = ok;
    update();
}

QColor StatusPill::dotColour() const
{
    return m_ok ? QColor(0x22, 0xC5, 0x5E) : withAlpha(brandPaletteOf(this).mutedText, 0.5);
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics metrics(styledFont(TextStyle::LabelMedium, this));
    return QSize(20 + 16 + 8 + metrics.horizontalAdvance(m_label) + 8 + 7, std::max(16, metrics.height()) + 18);
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::white, 0.62));
    painter.drawRoundedRect(box, 14, 14);
    m_icon.paint(&painter, QRect(10, int((box.height() - 16) / 2), 16, 16));
    const QFont font = styledFont(TextStyle::LabelMedium, this);
    painter.setFont(font);
    painter.setPen(themeOf(this) ? themeOf(this)->textColour() : kTextColor);
    const qreal textRight = box.width() - 10 - 7 - 8;
    const QString shown = QFontMetrics(font).elidedText(m_label, Qt::ElideRight, int(textRight - 34));
    painter.drawText(QRectF(34, 0, textRight - 34, box.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    painter.setBrush(dotColour());
    painter.drawEllipse(QRectF(box.width() - 10 - 7, (box.height() - 7) / 2, 7, 7));
}

ActionCard::ActionCard(QIcon icon, const QString& title, const QString& subtitle, std::function<void()> action,
                       QWidget* parent)
    : QAbstractButton(parent)
{
    setIcon(icon);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22 + 44 + 14, 22, 22);
    layout->setSpacing(4);
    m_title = styledLabel(title, TextStyle::TitleMedium, this);
    m_title->setObjectName(QStringLiteral("actionTitle"));
    m_title->setWordWrap(true);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setObjectName(QStringLiteral("actionSubtitle"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setProperty("vqSecondaryText", true);
    applyTextStyle(m_subtitle, TextStyle::BodyMedium, this);
    for (QLabel* label : {m_title, m_subtitle})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    layout->addStretch();
    setGraphicsEffect(shadow(this, QColor(0x43, 0x38, 0xCA), 0.10, 6, 24));
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QString ActionCard::title() const
{
    return m_title->text();
}

QString ActionCard::subtitle() const
{
    return m_subtitle->text();
}

void ActionCard::setTexts(const QString& title, const QString& subtitle)
{
    m_title->setText(title);
    m_subtitle->setText(subtitle);
}

void ActionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const BrandPalette palette = brandPaletteOf(this);
    painter.setPen(QPen(palette.outline, 1));
    painter.setBrush(palette.surface);
    painter.drawRoundedRect(box, 20, 20);
    if (isDown() || underMouse() || hasFocus()) {
        QColor overlay = themeOf(this) ? themeOf(this)->textColour() : kTextColor;
        overlay.setAlphaF(isDown() ? 0.12 : 0.06);
        painter.setBrush(overlay);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(box, 20, 20);
    }
    const QRectF tile(22, 22, 44, 44);
    paintGradientFill(painter, tile, 14);
    icon().paint(&painter, tile.adjusted(11, 11, -11, -11).toRect());
}

RingPlan planProgressRing(std::optional<double> value, double width)
{
    RingPlan plan;
    plan.ringRect = QRectF(8, 8, width - 16, width - 16);
    if (!value || !(*value > 0))
        return plan;
    const double sweep = std::min(std::max(*value, 0.0), 1.0) * 2 * M_PI;
    const int n = std::max(2, int(std::ceil(sweep / (2 * M_PI) * 120)));
    for (int j = 0; j < n; ++j) {
        // Clockwise from 12 o'clock on screen; Qt counts counter-clockwise from 3 o'clock.
        const double start = j * sweep / n - M_PI / 2;
        plan.arcs.push_back({-start, -(sweep / n + 0.01), gradientAt((j + 0.5) / 120)});
    }
    const QPointF centre(width / 2, width / 2);
    const double radius = (width - 16) / 2;
    auto at = [&](double angle) { return centre + QPointF(radius * std::cos(angle), radius * std::sin(angle)); };
    plan.startDot = at(-M_PI / 2);
    plan.endDot = at(sweep - M_PI / 2);
    plan.startDotColour = gradientAt(0);
    plan.endDotColour = gradientAt((n - 0.5) / 120);
    return plan;
}

ProgressRing::ProgressRing(QWidget* parent)
    : QWidget(parent)
    , m_centre(new QVBoxLayout(this))
{
    setFixedSize(232, 232);
    m_centre->setAlignment(Qt::AlignCenter);
    updateAccessibility();
}

void ProgressRing::setValue(std::optional<double> value)
{
    m_value = value;
    updateAccessibility();
    update();
}

void ProgressRing::setLabel(const QString& label)
{
    m_label = label;
    updateAccessibility();
}

void ProgressRing::updateAccessibility()
{
    setAccessibleName(m_label);
    setAccessibleDescription(m_value ? QStringLiteral("%1%").arg(std::lround(*m_value * 100)) : QString());
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const RingPlan plan = planProgressRing(m_value, width());
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(QColor(0x63, 0x66, 0xF1), 0.12), 16, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(plan.ringRect);
    for (const RingArc& arc : plan.arcs) {
        painter.setPen(QPen(arc.colour, 16, Qt::SolidLine, Qt::FlatCap));
        painter.drawArc(plan.ringRect, int(std::lround(qRadiansToDegrees(arc.startRadians) * 16)),
                        int(std::lround(qRadiansToDegrees(arc.spanRadians) * 16)));
    }
    if (plan.arcs.empty())
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(plan.startDotColour);
    painter.drawEllipse(plan.startDot, 8, 8);
    painter.setBrush(plan.endDotColour);
    painter.drawEllipse(plan.endDot, 8, 8);
}

ScrollingBody makeScrollingBody(QWidget* parent, const QString& bodyName)
{
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(area);
    body->setObjectName(bodyName);
    body->setStyleSheet(QLatin1Char('#') + bodyName + QStringLiteral(" { background: transparent; }"));
    body->setAutoFillBackground(false);
    area->setWidget(body);
    return {area, body};
}

}  // namespace ui
