#pragma once

#include "base/future.h"

#include <QDialog>
#include <QString>

#include <optional>

class QPlainTextEdit;

namespace ui {

// Asks for an exam link to be pasted: one multi-line field and "Cancel" /
// "Open".
class PasteLinkDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasteLinkDialog(QWidget* parent = nullptr);
    QPlainTextEdit* field() const { return m_field; }

    // Shows the dialog modally without blocking; the field's text for
    // "Open", none for "Cancel" or any other close. The dialog deletes itself.
    base::Future<std::optional<QString>> ask();

private:
    QPlainTextEdit* m_field;
    bool m_opened = false;
};

// The system's open-file dialog titled "Open session file"; the local path
// chosen, or none. Tests replace the picker.
using SessionFilePicker = std::function<base::Future<std::optional<QString>>(QWidget* parent)>;
void setSessionFilePicker(SessionFilePicker picker);
base::Future<std::optional<QString>> chooseSessionFile(QWidget* parent);

}  // namespace ui
