#pragma once

#include <QScrollArea>

namespace ui {

// A scroll area that asks for the height its content needs at its width, up
// to two thirds of the screen, so that a dialog grows to show its content and
// scrolls only when the screen is too short for it.
class FittingScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit FittingScrollArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int neededHeight() const;
    void followContent();

    int m_lastNeeded = -1;
};

}  // namespace ui
