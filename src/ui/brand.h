#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

class QScrollArea;

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPainter;
class QVBoxLayout;

namespace ui {

// The colour of the brand gradient at `t` (clamped to 0..1): pink to violet
// over the first 55 %, violet to blue over the rest.
QColor gradientAt(double t);

// One of the brand images delivered with the application ("gradient.png",
// "backdrop.png", "mark.png"); a null pixmap when it is missing.
QPixmap brandImage(const QString& name);

// The brand gradient: #8B5CF6 under the gradient image, scaled to the shape.
// A radius below 0 paints a circle.
void paintGradientFill(QPainter& painter, const QRectF& rect, qreal radius);
// #EEF0FB under the backdrop image, scaled to fill `rect`.
void paintPageBackdrop(QPainter& painter, const QRectF& rect);

// A frosted card: white at 58 %, a 1-pixel white border at 85 %, corners of
// 24 pixels and a soft violet shadow. Put content into contentLayout().
class GlassCard : public QFrame {
    Q_OBJECT
public:
    explicit GlassCard(int spacing = 24, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
};

// A rounded button in the brand gradient with a white label. Without an
// action it is drawn at half opacity and does not react.
class GradientButton : public QAbstractButton {
    Q_OBJECT
public:
    GradientButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
    void setAction(std::function<void()> action);
    bool hasAction() const { return bool(m_action); }
    void setButtonHeight(int height);
    void setFullWidth(bool fullWidth);
    bool hasGlow() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_action;
    int m_height = 48;
    bool m_fullWidth = false;
};

// The brand icon tile at a square size.
class LogoImage : public QWidget {
    Q_OBJECT
public:
    explicit LogoImage(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

enum class TagTone { Neutral, Brand, Ok, Warn, Error };

// A pill-shaped label in a tone; the label ends in an ellipsis when it does
// not fit.
class LevelBadge : public QWidget {
    Q_OBJECT
public:
    LevelBadge(const QString& label, TagTone tone, QIcon icon = {}, bool gradientDot = false,
               QWidget* parent = nullptr);
    void setLabel(const QString& label);
    QString label() const { return m_label; }
    // The label as drawn at the current width.
    QString shownLabel() const;
    QColor background() const;
    QColor foreground() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    TagTone m_tone;
    QIcon m_icon;
    bool m_dot;
};

// An icon, a one-line label and a dot that is green when ok.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    StatusPill(QIcon icon, const QString& label, bool ok, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    void setOk(bool ok);
    QColor dotColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_icon;
    QString m_label;
    bool m_ok;
};

// A raised card that runs its action when clicked: a gradient square with
// the icon, a title and a subtitle.
class ActionCard : public QAbstractButton {
    Q_OBJECT
public:
    ActionCard(QIcon icon, const QString& title, const QString& subtitle, std::function<void()> action,
               QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);
    QString title() const;
    QString subtitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_subtitle;
};

// How the progress ring paints a value in a square of width `width`.
struct RingArc {
    double startRadians;  // from 3 o'clock, counter-clockwise positive as Qt counts
    double spanRadians;   // negative: clockwise
    QColor colour;
};
struct RingPlan {
    QRectF ringRect;
    std::vector<RingArc> arcs;  // empty: the track only
    QPointF startDot;
    QPointF endDot;
    QColor startDotColour;
    QColor endDotColour;
};
RingPlan planProgressRing(std::optional<double> value, double width);

// A 232 by 232 ring in the brand gradient around centre content.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(QWidget* parent = nullptr);
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return m_value; }
    void setLabel(const QString& label);
    QVBoxLayout* centreLayout() const { return m_centre; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAccessibility();

    std::optional<double> m_value;
    QString m_label;
    QVBoxLayout* m_centre;
};

// A frameless, transparent scroll area over the page's backdrop, and the
// transparent body it scrolls (named `bodyName` for style sheets). The caller
// adds the area to its layout and fills the body.
struct ScrollingBody {
    QScrollArea* area;
    QWidget* body;
};
ScrollingBody makeScrollingBody(QWidget* parent, const QString& bodyName);

}  // namespace ui
