#include "ui/quit_dialog.h"

#include "core/guard_bridge.h"
#include "core/ui_text.h"
#include "ui/alert_dialog.h"
#include "ui/application_root.h"

#include <QPointer>

namespace ui {
namespace {

enum Choice { Cancel = QDialog::Rejected, Minimize = 10, Quit = 11 };

QPointer<AlertDialog> g_openDialog;

const core::TextPair kTitle{QStringLiteral("Quit Varnoquin?"), QStringLiteral("退出瓦诺？")};
const core::TextPair kMessage{QStringLiteral("No exam or interview is in progress."),
                              QStringLiteral("当前没有进行中的考试或面试。")};
const core::TextPair kCancel{QStringLiteral("Cancel"), QStringLiteral("取消")};
const core::TextPair kMinimize{QStringLiteral("Minimize"), QStringLiteral("最小化")};
const core::TextPair kQuit{QStringLiteral("Quit"), QStringLiteral("退出")};

base::Task<void> askAndAct(QWidget* parent)
{
    auto* dialog = new AlertDialog(parent, core::uiText(kTitle), core::uiText(kMessage));
    dialog->setObjectName(QStringLiteral("quitDialog"));
    dialog->addButton(core::uiText(kCancel), Cancel);
    dialog->addButton(core::uiText(kMinimize), Minimize);
    dialog->addButton(core::uiText(kQuit), Quit, true);
    g_openDialog = dialog;
    base::Future<int> asking = dialog->ask();
    const int choice = co_await asking;
    if (choice == Quit || choice == Minimize) {
        base::Future<void> calling =
            core::invokeGuard(choice == Quit ? QStringLiteral("quit") : QStringLiteral("minimize"));
        co_await calling;
    }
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
