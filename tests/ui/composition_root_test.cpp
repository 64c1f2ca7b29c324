#include "ui/composition_root.h"

#include "ui/join_screen.h"
#include "ui_fixture.h"

namespace {

class CompositionRootTest : public UiTest {};

TEST_F(CompositionRootTest, FillsEveryRequiredHook)
{
    ui::installApplicationServices();
    EXPECT_EQ(ui::missingServiceHooks(), QStringList());

    // An empty hook is named, not skipped.
    ui::setJoinStartAction({});
    EXPECT_EQ(ui::missingServiceHooks(), QStringList{QStringLiteral("join.startAction")});
    ui::homeStartupServices().showRecoveryNotice = {};
    EXPECT_EQ(ui::missingServiceHooks(),
              (QStringList{QStringLiteral("join.startAction"), QStringLiteral("home.showRecoveryNotice")}));
    ui::installApplicationServices();
    EXPECT_EQ(ui::missingServiceHooks(), QStringList());
}

}  // namespace
