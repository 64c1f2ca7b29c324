#pragma once

#include "base/future.h"
#include "controller/session_start_action.h"

#include <QDialog>
#include <QTextEdit>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

// The request code as selectable text that wraps anywhere and grows to show
// every line of it at its width.
class RequestCodeView : public QTextEdit {
    Q_OBJECT
public:
    explicit RequestCodeView(const QString& code, QWidget* parent = nullptr);

    // Whether the whole code is in view.
    bool isShownWhole() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitHeight();
};

// Asks the candidate for the examiner's continuation code when a session may
// not start again without it: shows why, the request code to send, and takes
// the code that comes back. A code that fits the request is stored as a grant
// in the resume store and closes the dialog with true.
class ExaminerApprovalDialog : public QDialog {
    Q_OBJECT
public:
    ExaminerApprovalDialog(controller::ContinuationPrompt prompt, QWidget* parent = nullptr);

    const QString& requestCodeText() const { return m_requestCode; }
    bool isCopied() const { return m_copied; }

    // Shows the dialog modally without blocking; true once a grant is stored,
    // false for Cancel or any other close. The dialog deletes itself.
    base::Future<bool> ask();

    // Checks the typed code; on success stores the grant and closes.
    void verify();

private:
    void copyRequestCode();

    controller::ContinuationPrompt m_prompt;
    QString m_requestCode;
    bool m_copied = false;
    bool m_verifying = false;
    bool m_granted = false;
    QPushButton* m_copy;
    QLineEdit* m_code;
    QLabel* m_error;
    QPushButton* m_verify;
};

// Opens the dialog over `parent` and waits for it.
base::Future<bool> showExaminerApprovalDialog(QWidget* parent, controller::ContinuationPrompt prompt);

}  // namespace ui
