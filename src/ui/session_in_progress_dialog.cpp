#include "ui/session_in_progress_dialog.h"

#include "ui/alert_dialog.h"
#include "ui/interim_texts.h"

namespace ui {
namespace {

base::Task<void> showAndWait(QWidget* parent)
{
    auto* dialog = new AlertDialog(parent, interimText("A session is in progress", "本场次仍在进行"),
                                   interimText("Finish the current session before opening another one.",
                                               "请先结束当前场次，再打开另一场。"));
    dialog->setObjectName(QStringLiteral("sessionInProgressDialog"));
    dialog->addButton(interimText("OK", "确定"), QDialog::Accepted, true);
    co_await dialog->ask();
}

}  // namespace

base::Future<void> showSessionInProgressDialog(QWidget* parent)
{
    return showAndWait(parent);
}

}  // namespace ui
