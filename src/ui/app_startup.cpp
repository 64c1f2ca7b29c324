#include "ui/app_startup.h"

#include "base/errors.h"
#include "ui/application_root.h"
#include "ui/quit_dialog.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace ui {

core::AppUi makeAppUi(QWidget* parent)
{
    core::AppUi hooks;
    hooks.ensureReady = [] {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            throw base::StateError(QStringLiteral("the application needs a QApplication to show its screens"));
    };
    hooks.mountRoot = [host = QPointer<QWidget>(parent), hasParent = parent != nullptr](
                          std::optional<QString> openArgument) {
        if (hasParent && !host)
            throw base::StateError(QStringLiteral("the host's content area is gone"));
        auto* root = new ApplicationRoot(std::move(openArgument), host);
        if (host) {
            QLayout* layout = host->layout();
            if (!layout) {
                layout = new QVBoxLayout(host);
                layout->setContentsMargins(0, 0, 0, 0);
            }
            layout->addWidget(root);
        } else {
            root->resize(1360, 860);
        }
        root->show();
    };
    hooks.confirmQuit = [] { return confirmQuit(); };
    return hooks;
}

}  // namespace ui
