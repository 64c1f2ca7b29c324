#pragma once

#include "core/text_pair.h"

#include <QAbstractButton>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

namespace ui {

class PageStack;
struct WindowFrameState;

// One window button of the caption bar, 46 by 32 pixels, drawn as the
// window's own caption buttons are. The click (press and release inside)
// runs its window-frame method.
class CaptionButton : public QAbstractButton {
    Q_OBJECT
public:
    CaptionButton(QChar glyph, core::TextPair label, QString method, bool isClose, QWidget* parent = nullptr);

    void setGlyph(QChar glyph, core::TextPair label);
    QChar glyph() const { return m_glyph; }
    const core::TextPair& label() const { return m_label; }
    bool isCloseButton() const { return m_isClose; }
    bool isHovered() const { return m_hovered; }

    QColor glyphColour() const;
    QColor backgroundColour() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    QChar m_glyph;
    core::TextPair m_label;
    bool m_isClose;
    bool m_hovered = false;
};

// The caption drawn over the top of every page, 32 pixels high: a drag area
// that moves the window (press and drag), toggles maximize (double click) and
// opens the system menu (right click), then Minimize, Maximize or Restore,
// and Close. It follows the window state that the host reports.
class CaptionBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    explicit CaptionBar(QWidget* parent = nullptr);
    ~CaptionBar() override;

    CaptionButton* minimizeButton() const { return m_minimize; }
    CaptionButton* maximizeButton() const { return m_maximize; }
    CaptionButton* closeButton() const { return m_close; }
    QWidget* dragArea() const { return m_dragArea; }

private:
    void followState();

    QWidget* m_dragArea;
    CaptionButton* m_minimize;
    CaptionButton* m_maximize;
    CaptionButton* m_close;
    std::weak_ptr<WindowFrameState> m_state;
    std::uint64_t m_maximizedListener = 0;
    std::uint64_t m_activeListener = 0;
};

// Lays a caption bar over the top edge of `root`, full width, and moves the
// pages of `pages` down by its height so that they start below it while
// their backdrop runs under it.
CaptionBar* overlayCaptionBar(QWidget* root, PageStack* pages);

}  // namespace ui
