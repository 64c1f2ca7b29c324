#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace ui {

// Texts from a session file are shown in at most this many characters: no screen has room for
// more, and laying out a text of a million characters would hold the window for a while.
inline constexpr qsizetype kMaxShownCharacters = 1000;

// `text` in at most `characters` characters, cut at the end with "…" when longer: for texts that
// leave the window, such as the notification area's title.
QString elidedToLength(const QString& text, qsizetype characters);

// `text` in one line of at most `width` pixels, cut at the end with "…" when longer. White space
// and controls show as blanks.
QString elidedToWidth(const QString& text, const QFontMetrics& metrics, int width);

// `text` broken into at most `maxLines` lines of at most `width` pixels, anywhere inside a word
// longer than a line, the last line cut with "…" when the text goes on.
QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines);

// A label for a text that comes from outside and may be of any length, such as a session's
// title or an examiner's name: at most `maxLines` lines of the width the layout gives it, the
// last one cut with "…". What the text asks for never widens the layout; when it is cut, the
// start of the full text is the label's tool tip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }
    // The lines shown now, as laid out for the label's width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();

    int m_maxLines;
    QString m_fullText;
};

}  // namespace ui
