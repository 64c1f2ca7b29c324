#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace ui {

class LanguagePicker;

// The settings: the language picker and one "Close" button. A choice takes
// effect at once; the dialog applies or cancels nothing itself.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    LanguagePicker* picker() const { return m_picker; }

    // Opens the dialog over the root screen (or `parent`), without blocking.
    static SettingsDialog* open(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    QLabel* m_title;
    LanguagePicker* m_picker;
    QPushButton* m_close;
};

}  // namespace ui
