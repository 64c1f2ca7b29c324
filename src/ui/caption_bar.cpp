#include "ui/caption_bar.h"

#include "base/async.h"
#include "core/ui_text.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/window_frame.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {
namespace {

constexpr QChar kMinimizeGlyph{0xE921};
constexpr QChar kMaximizeGlyph{0xE922};
constexpr QChar kRestoreGlyph{0xE923};
constexpr QChar kCloseGlyph{0xE8BB};

const core::TextPair kMinimizeLabel{QStringLiteral("Minimize"), QStringLiteral("最小化")};
const core::TextPair kMaximizeLabel{QStringLiteral("Maximize"), QStringLiteral("最大化")};
const core::TextPair kRestoreLabel{QStringLiteral("Restore"), QStringLiteral("还原")};
const core::TextPair kCloseLabel{QStringLiteral("Close"), QStringLiteral("关闭")};

const QColor kCloseRed{0xC4, 0x2B, 0x1C};

void sendFrameCall(const char* method)
{
    base::unawaited(invokeWindowFrame(QString::fromLatin1(method)), QStringLiteral("window frame"));
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The icon font of the caption glyphs, when this system has it.
std::optional<QFont> glyphFont()
{
    for (const char* family : {"Segoe Fluent Icons", "Segoe MDL2 Assets"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            QFont font(QString::fromLatin1(family));
            font.setPixelSize(10);
            return font;
        }
    }
    return std::nullopt;
}

// Draws a caption glyph as lines inside a 10-pixel box centred in `rect`: the
// same shapes as the icon font's, for systems that lack it.
void paintGlyphShape(QPainter& painter, QChar glyph, const QRectF& rect, const QColor& colour)
{
    QPen pen(colour, 1.0);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF c = rect.center();
    const QRectF box(c.x() - 5, c.y() - 5, 10, 10);
    if (glyph == kMinimizeGlyph) {
        painter.drawLine(QPointF(box.left(), c.y()), QPointF(box.right(), c.y()));
    } else if (glyph == kMaximizeGlyph) {
        painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    } else if (glyph == kRestoreGlyph) {
        const QRectF front(box.left() + 0.5, box.top() + 2.5, 7, 7);
        painter.drawRect(front);
        QPainterPath back;
        back.moveTo(box.left() + 2.5, front.top());
        back.lineTo(box.left() + 2.5, box.top() + 0.5);
        back.lineTo(box.right() - 0.5, box.top() + 0.5);
        back.lineTo(box.right() - 0.5, front.bottom() - 2);
        back.lineTo(front.right(), front.bottom() - 2);
        painter.drawPath(back);
    } else if (glyph == kCloseGlyph) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawLine(box.topLeft(), box.bottomRight());
        painter.drawLine(box.topRight(), box.bottomLeft());
    }
}

// The free part of the caption: it moves the window, toggles maximize and
// opens the system menu.
class DragArea : public QWidget {
public:
    explicit DragArea(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("captionDragArea"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(CaptionBar::kHeight);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressedAt = event->globalPosition().toPoint();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        event->accept();
        if (!m_pressedAt || !(event->buttons() & Qt::LeftButton))
            return;
        if ((event->globalPosition().toPoint() - *m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return;
        m_pressedAt.reset();
        sendFrameCall("startDrag");
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        m_pressedAt.reset();
        if (event->button() == Qt::RightButton)
            sendFrameCall("systemMenu");
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        event->accept();
        m_pressedAt.reset();
        if (event->button() == Qt::LeftButton)
            sendFrameCall("toggleMaximize");
    }

private:
    std::optional<QPoint> m_pressedAt;
};

}  // namespace

CaptionButton::CaptionButton(QChar glyph, core::TextPair label, QString method, bool isClose, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_label(std::move(label))
    , m_isClose(isClose)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(46, CaptionBar::kHeight);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [method] {
        base::unawaited(invokeWindowFrame(method), QStringLiteral("window frame"));
    });
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
    retranslate();
}

void CaptionButton::setGlyph(QChar glyph, core::TextPair label)
{
    m_glyph = glyph;
    m_label = std::move(label);
    retranslate();
    update();
}

QColor CaptionButton::glyphColour() const
{
    if (m_isClose && (m_hovered || isDown()))
        return Qt::white;
    const QColor text = themeOf(this) ? themeOf(this)->textColour() : kTextColor;
    return withAlpha(text, windowFrameState().active.value() ? 0.9 : 0.4);
}

QColor CaptionButton::backgroundColour() const
{
    if (m_isClose) {
        if (isDown())
            return withAlpha(kCloseRed, 0.9);
        return m_hovered ? kCloseRed : QColor(Qt::transparent);
    }
    const QColor text = themeOf(this) ? themeOf(this)->textColour() : kTextColor;
    if (isDown())
        return withAlpha(text, 0.10);
    return m_hovered ? withAlpha(text, 0.06) : QColor(Qt::transparent);
}

QSize CaptionButton::sizeHint() const
{
    return {46, CaptionBar::kHeight};
}

void CaptionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColour());
    const QColor colour = glyphColour();
    if (const std::optional<QFont> font = glyphFont()) {
        painter.setFont(*font);
        painter.setPen(colour);
        painter.drawText(rect(), Qt::AlignCenter, QString(m_glyph));
    } else {
        paintGlyphShape(painter, m_glyph, QRectF(rect()), colour);
    }
}

void CaptionButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CaptionButton::leaveEvent(QEvent* event)
{
    // Leaving also ends a press: releasing outside runs nothing.
    m_hovered = false;
    setDown(false);
    update();
    QAbstractButton::leaveEvent(event);
}

void CaptionButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QAbstractButton::changeEvent(event);
}

void CaptionButton::retranslate()
{
    const QString text = core::uiText(m_label);
    setAccessibleName(text);
    setToolTip(text);
}

CaptionBar::CaptionBar(QWidget* parent)
    : QWidget(parent)
    , m_dragArea(new DragArea(this))
    , m_minimize(new CaptionButton(kMinimizeGlyph, kMinimizeLabel, QStringLiteral("minimize"), false, this))
    , m_maximize(new CaptionButton(kMaximizeGlyph, kMaximizeLabel, QStringLiteral("toggleMaximize"), false, this))
    , m_close(new CaptionButton(kCloseGlyph, kCloseLabel, QStringLiteral("close"), true, this))
{
    setObjectName(QStringLiteral("captionBar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_minimize->setObjectName(QStringLiteral("captionMinimize"));
    m_maximize->setObjectName(QStringLiteral("captionMaximize"));
    m_close->setObjectName(QStringLiteral("captionClose"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_dragArea, 1);
    row->addWidget(m_minimize);
    row->addWidget(m_maximize);
    row->addWidget(m_close);

    ensureWindowFrameListener();
    std::shared_ptr<WindowFrameState> state = sharedWindowFrameState();
    m_state = state;
    m_maximizedListener = state->maximized.addListener([this] { followState(); });
    m_activeListener = state->active.addListener([this] { followState(); });
    followState();
}

CaptionBar::~CaptionBar()
{
    // The state may have been dropped with the application state already.
    if (std::shared_ptr<WindowFrameState> state = m_state.lock()) {
        state->maximized.removeListener(m_maximizedListener);
        state->active.removeListener(m_activeListener);
    }
}

void CaptionBar::followState()
{
    if (windowFrameState().maximized.value())
        m_maximize->setGlyph(kRestoreGlyph, kRestoreLabel);
    else
        m_maximize->setGlyph(kMaximizeGlyph, kMaximizeLabel);
    update();
    for (QWidget* child : findChildren<CaptionButton*>())
        child->update();
}

namespace {

// Keeps the bar on top of the root's full width.
class CaptionPlacer : public QObject {
public:
    CaptionPlacer(QWidget* root, CaptionBar* bar)
        : QObject(bar)
        , m_bar(bar)
    {
        root->installEventFilter(this);
        place(root);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)
            place(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void place(QWidget* root)
    {
        m_bar->setGeometry(0, 0, root->width(), CaptionBar::kHeight);
        m_bar->raise();
    }

    CaptionBar* m_bar;
};

}  // namespace

CaptionBar* overlayCaptionBar(QWidget* root, PageStack* pages)
{
    pages->setTopInset(CaptionBar::kHeight);
    auto* bar = new CaptionBar(root);
    new CaptionPlacer(root, bar);
    return bar;
}

}  // namespace ui
