#include "ui/close_handlers.h"

#include "base/task.h"
#include "channel/value.h"
#include "core/app_main.h"
#include "core/guard_bridge.h"
#include "core/ui_text.h"
#include "ui/alert_dialog.h"
#include "ui/application_root.h"

#include <QPointer>

#include <memory>

namespace ui {
namespace {

const core::TextPair kSessionTitle{QStringLiteral("This session is still in progress"),
                                   QStringLiteral("本场次仍在进行")};
const core::TextPair kSessionMessage{
    QStringLiteral("Closing this window would stop monitoring. You can keep Varnoquin running in the notification "
                   "area, or end the session now and create the evidence package."),
    QStringLiteral("关闭窗口将中止监控。您可以将瓦诺最小化到通知区域继续监控，或立即结束本场次并生成证据包。")};
const core::TextPair kCancel{QStringLiteral("Cancel"), QStringLiteral("取消")};
const core::TextPair kEndAndPackage{QStringLiteral("End and create package"), QStringLiteral("结束并生成证据包")};
const core::TextPair kKeepInTray{QStringLiteral("Keep running in the notification area"),
                                 QStringLiteral("最小化到通知区域")};

const core::TextPair kSubmittingTitle{QStringLiteral("The evidence package is still being submitted"),
                                      QStringLiteral("证据包仍在提交中")};
const core::TextPair kSubmittingMessage{
    QStringLiteral("Quitting now would interrupt the submission. A copy stays on this computer, and you can submit "
                   "it yourself later."),
    QStringLiteral("现在退出会中断提交。本机仍保留一份，之后可以自行提交。")};
const core::TextPair kKeepWaiting{QStringLiteral("Keep waiting"), QStringLiteral("继续等待")};
const core::TextPair kMinimize{QStringLiteral("Minimize"), QStringLiteral("最小化")};
const core::TextPair kQuitAnyway{QStringLiteral("Quit anyway"), QStringLiteral("仍然退出")};

enum Choice { Dismissed = QDialog::Rejected, First = 10, Second, Third };

// One dialog per handler: a request while it shows is dropped.
struct DialogFlag {
    QPointer<AlertDialog> dialog;
    bool isShowing() const { return dialog && dialog->isVisible(); }
};

AlertDialog* makeDialog(const core::TextPair& title, const core::TextPair& message, const QString& name)
{
    auto* dialog = new AlertDialog(ApplicationRoot::current(), core::uiText(title), core::uiText(message));
    dialog->setObjectName(name);
    return dialog;
}

base::Task<void> askRunningSession(std::shared_ptr<DialogFlag> flag, RunningSessionControls controls)
{
    AlertDialog* dialog = makeDialog(kSessionTitle, kSessionMessage, QStringLiteral("sessionCloseDialog"));
    dialog->addButton(core::uiText(kCancel), Dismissed);
    dialog->addButton(core::uiText(kEndAndPackage), Second);
    dialog->addButton(core::uiText(kKeepInTray), Third, true);
    flag->dialog = dialog;
    base::Future<int> asking = dialog->ask();
    const int choice = co_await asking;
    if (choice == Third) {
        base::Future<void> hidden = core::invokeGuard(QStringLiteral("hideToTray"), channel::Value(channel::ValueMap{}));
        co_await hidden;
    } else if (choice == Second) {
        if (controls.isEnding && controls.isEnding())
            co_return;
        if (controls.endSession) {
            base::Future<void> ended = controls.endSession();
            co_await ended;
        }
        if (controls.moveOn)
            controls.moveOn();
    }
}

base::Task<void> askSubmitting(std::shared_ptr<DialogFlag> flag)
{
    AlertDialog* dialog = makeDialog(kSubmittingTitle, kSubmittingMessage, QStringLiteral("submittingCloseDialog"));
    dialog->addButton(core::uiText(kKeepWaiting), Dismissed);
    dialog->addButton(core::uiText(kMinimize), Second);
    dialog->addButton(core::uiText(kQuitAnyway), Third, true);
    flag->dialog = dialog;
    base::Future<int> asking = dialog->ask();
    const int choice = co_await asking;
    if (choice == Second || choice == Third) {
        base::Future<void> calling =
            core::invokeGuard(choice == Second ? QStringLiteral("minimize") : QStringLiteral("quit"));
        co_await calling;
    }
}

}  // namespace

void installCloseHandler(const void* owner, core::AsyncAction handler)
{
    core::appState().setCloseHandler(owner, std::move(handler));
}

void removeCloseHandler(const void* owner)
{
    core::appState().clearCloseHandler(owner);
}

base::Future<void> enableNotificationArea(const QString& tooltip)
{
    core::installHostCallHandler();
    core::appState().sessionGuardActive = true;
    channel::ValueMap arguments;
    arguments.insert(QStringLiteral("tooltip"), channel::Value(tooltip));
    return core::invokeGuard(QStringLiteral("enable"), channel::Value(std::move(arguments)));
}

base::Future<void> disableNotificationArea()
{
    core::appState().sessionGuardActive = false;
    return core::invokeGuard(QStringLiteral("disable"));
}

bool isNotificationAreaModeOn()
{
    return core::appState().sessionGuardActive;
}

core::AsyncAction runningSessionCloseHandler(RunningSessionControls controls)
{
    auto flag = std::make_shared<DialogFlag>();
    return [flag, controls]() -> base::Future<void> {
        if (flag->isShowing() || (controls.isEnding && controls.isEnding()))
            return base::Future<void>::ready();
        return askRunningSession(flag, controls);
    };
}

core::AsyncAction submittingCloseHandler()
{
    auto flag = std::make_shared<DialogFlag>();
    return [flag]() -> base::Future<void> {
        if (flag->isShowing())
            return base::Future<void>::ready();
        return askSubmitting(flag);
    };
}

}  // namespace ui
