#include "ui/elided_label.h"

#include <QEvent>
#include <QTextLayout>

#include <algorithm>

namespace ui {
namespace {

// At most kMaxShownCharacters of the text, in one line, a pair of surrogates kept whole.
QString shownPart(const QString& text)
{
    QString part = text.left(kMaxShownCharacters);
    if (!part.isEmpty() && part.back().isHighSurrogate())
        part.chop(1);
    for (QChar& c : part) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return part;
}

}  // namespace

QString elidedToLength(const QString& text, qsizetype characters)
{
    if (text.size() <= characters)
        return text;
    return shownPart(text.left(std::max<qsizetype>(characters - 1, 0))) + QChar(0x2026);
}

QString elidedToWidth(const QString& text, const QFontMetrics& metrics, int width)
{
    QString shown = shownPart(text);
    if (shown.size() < text.size())
        shown += QChar(0x2026);
    return metrics.elidedText(shown, Qt::ElideRight, std::max(width, 1));
}

QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines)
{
    const QString shown = shownPart(text);
    const QFontMetrics metrics(font);
    width = std::max(width, 1);
    QStringList lines;
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (static_cast<int>(lines.size()) + 1 == std::max(maxLines, 1)) {
            // The last line takes the rest of the text, cut to the width.
            QString rest = shown.mid(line.textStart());
            if (shown.size() < text.size())
                rest += QChar(0x2026);
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        QString part = shown.mid(line.textStart(), line.textLength());
        while (part.endsWith(QLatin1Char(' ')))
            part.chop(1);
        lines.append(part);
    }
    layout.endLayout();
    return lines;
}

ElidedLabel::ElidedLabel(int maxLines, QWidget* parent)
    : QLabel(parent)
    , m_maxLines(maxLines)
{
    setTextFormat(Qt::PlainText);
    // The width comes from the layout alone: the text's own width would widen everything.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    relayout();
}

QStringList ElidedLabel::shownLines() const
{
    return text().isEmpty() ? QStringList() : text().split(QLatin1Char('\n'));
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int lines = m_fullText.isEmpty()
        ? 1
        : static_cast<int>(elidedLines(m_fullText, font(), width - margins.left() - margins.right(), m_maxLines).size());
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize ElidedLabel::sizeHint() const
{
    // A short text asks for its own width; a long one for no more than a line of a narrow column.
    const QMargins margins = contentsMargins();
    const int textWidth = fontMetrics().horizontalAdvance(shownPart(m_fullText.left(200)));
    const int width = std::min(textWidth, 320) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().lineSpacing()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void ElidedLabel::relayout()
{
    const QMargins margins = contentsMargins();
    const QStringList lines = elidedLines(m_fullText, font(), width() - margins.left() - margins.right(), m_maxLines);
    const QString shown = m_fullText.isEmpty() ? QString() : lines.join(QLatin1Char('\n'));
    // Only a cut text ends its last line with "…" (unless the text itself ends so).
    const bool cut = m_fullText.size() > kMaxShownCharacters
        || (!lines.isEmpty() && lines.back().endsWith(QChar(0x2026)) && !m_fullText.endsWith(QChar(0x2026)));
    setToolTip(cut ? shownPart(m_fullText) : QString());
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

}  // namespace ui
