#include "ui/quit_dialog.h"

#include "core/guard_bridge.h"
#include "core/later_steps.h"
#include "ui/alert_dialog.h"
#include "ui/application_root.h"
#include "ui/interim_texts.h"

#include <QPointer>

namespace ui {
namespace {

enum Choice { Cancel = QDialog::Rejected, Minimize = 10, Quit = 11 };

QPointer<AlertDialog> g_openDialog;

base::Task<void> askAndAct(QWidget* parent)
{
    auto* dialog = new AlertDialog(parent, interimText("Quit Varnoquin?", "退出瓦诺？"),
                                   interimText("No exam or interview is in progress.", "当前没有进行中的考试或面试。"));
    dialog->setObjectName(QStringLiteral("quitDialog"));
    dialog->addButton(interimText("Cancel", "取消"), Cancel);
    dialog->addButton(interimText("Minimize", "最小化"), Minimize);
    dialog->addButton(interimText("Quit", "退出"), Quit, true);
    g_openDialog = dialog;
    const int choice = co_await dialog->ask();
    if (choice == Quit)
        co_await core::invokeGuard(QStringLiteral("quit"));
    else if (choice == Minimize)
        co_await core::invokeGuard(QStringLiteral("minimize"));
}

}  // namespace

bool isQuitDialogOpen()
{
    return g_openDialog && g_openDialog->isVisible();
}

base::Future<void> confirmQuit()
{
    ApplicationRoot* root = ApplicationRoot::current();
    if (!root || !root->hasContext())
        return core::invokeGuard(QStringLiteral("quit"));
    if (isQuitDialogOpen())
        return base::Future<void>::ready();
    return askAndAct(root);
}

}  // namespace ui
