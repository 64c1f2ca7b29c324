#pragma once

#include "base/future.h"

#include <QDialog>

class QHBoxLayout;
class QPushButton;

namespace ui {

// A modal message with a title, a text and a row of buttons; each button
// closes the dialog with its own result code. Closing it otherwise gives
// QDialog::Rejected.
class AlertDialog : public QDialog {
    Q_OBJECT
public:
    AlertDialog(QWidget* parent, const QString& title, const QString& content);

    // `filled` marks the main action (the default button).
    QPushButton* addButton(const QString& text, int result, bool filled = false);

    // Shows the dialog modally without blocking; the future gives the result
    // once it is closed. The dialog deletes itself when closed.
    base::Future<int> ask();

private:
    QHBoxLayout* m_buttons;
};

}  // namespace ui
