#pragma once

#include <QStackedWidget>

namespace ui {

// The root navigator: pages stacked on each other, the top one shown over
// the brand backdrop. The stack owns its pages.
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);

    // Shows `page` above the current one and takes it over.
    void push(QWidget* page);
    // Removes the top page unless it is the only one.
    void pop();
    QWidget* top() const { return currentWidget(); }
    // Puts `replacement` where `page` is (shown when `page` was) and lets
    // `page` go.
    void replace(QWidget* page, QWidget* replacement);

    // Pages start this many pixels below the stack's top edge; the backdrop
    // still fills the whole stack.
    void setTopInset(int pixels);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyInset();

    int m_topInset = 0;
};

// Replaces `page` in the stack that holds it. A page outside any stack gives
// way to `replacement` in its parent.
void replacePage(QWidget* page, QWidget* replacement);

}  // namespace ui
