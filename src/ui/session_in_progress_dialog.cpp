#include "ui/session_in_progress_dialog.h"

#include "base/task.h"
#include "core/ui_text.h"
#include "ui/alert_dialog.h"

namespace ui {
namespace {

const core::TextPair kTitle{QStringLiteral("A session is in progress"), QStringLiteral("本场次仍在进行")};
const core::TextPair kMessage{QStringLiteral("Finish the current session before opening another one."),
                              QStringLiteral("请先结束当前场次，再打开另一场。")};
const core::TextPair kOk{QStringLiteral("OK"), QStringLiteral("确定")};

base::Task<void> showAndWait(QWidget* parent)
{
    auto* dialog = new AlertDialog(parent, core::uiText(kTitle), core::uiText(kMessage));
    dialog->setObjectName(QStringLiteral("sessionInProgressDialog"));
    dialog->addButton(core::uiText(kOk), QDialog::Accepted, true);
    base::Future<int> asking = dialog->ask();
    co_await asking;
}

}  // namespace

base::Future<void> showSessionInProgressDialog(QWidget* parent)
{
    return showAndWait(parent);
}

}  // namespace ui
