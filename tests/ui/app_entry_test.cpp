#include "channel/app_abi.h"
#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "support/manual_loop.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// The application library as the host loads it, with its own copy of the
// application state; the test sees it only through widgets and the channel.
const char* const kLibrary = VQ_DIST_DIR "/data/libvarnoquin-app.so";

QString currentPageName(QWidget* content)
{
    auto* stack = content->findChild<QStackedWidget*>();
    return stack && stack->currentWidget() ? stack->currentWidget()->objectName() : QString();
}

}  // namespace

TEST(AppEntry, MountsTheApplicationInTheHostsWindowAndAnswersTheHost)
{
    QTemporaryDir dataRoot;
    const QByteArray previousDataRoot = qgetenv("VARNOQUIN_DATA_DIR");
    qputenv("VARNOQUIN_DATA_DIR", dataRoot.path().toUtf8());
    testsupport::ManualLoop loop;
    QWidget content;
    content.resize(800, 500);
    content.show();
    channel::HostMessenger host(&content);
    channel::MethodChannel guard(host, QStringLiteral("varnoquin/guard"));
    QStringList calls;
    guard.setMethodCallHandler([&calls](channel::MethodCall call) {
        calls.append(call.method);
        return base::Future<channel::MethodResult>::ready(channel::MethodResult::success());
    });

    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto appMain = reinterpret_cast<VqAppMainFn>(dlsym(library, VQ_APP_MAIN_SYMBOL));
    ASSERT_NE(appMain, nullptr);

    const char* const arguments[] = {"/tmp/not-a-session.txt", "--self-check"};
    ASSERT_EQ(appMain(host.api(), 2, arguments), 0);
    // The entry runs once per process.
    EXPECT_EQ(appMain(host.api(), 0, nullptr), 1);

    ASSERT_TRUE(loop.runUntil([&] { return calls.contains(QStringLiteral("confirmClose")); }));
    QWidget* root = content.findChild<QWidget*>(QStringLiteral("applicationRoot"));
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->isVisible());
    // The argument was neither a link nor a session file: the home screen stays.
    EXPECT_EQ(currentPageName(&content), QStringLiteral("homeScreen"));

    // A second instance's hand-over arrives as openArgument.
    auto handed = guard.invoke(QStringLiteral("openArgument"), channel::Value("  Varnoquin://Join/xyz"));
    ASSERT_TRUE(loop.runUntilComplete(handed));
    EXPECT_TRUE(handed.result().isNull());
    ASSERT_TRUE(loop.runUntil([&] { return currentPageName(&content) == QStringLiteral("joinScreen"); }));
    // The join screen reads the link it was opened for; this one is cut short.
    QLabel* error = nullptr;
    ASSERT_TRUE(loop.runUntil([&] {
        error = content.findChild<QLabel*>(QStringLiteral("joinError"));
        return error && !error->text().isEmpty();
    }));
    EXPECT_EQ(error->text(), QStringLiteral("The exam link is incomplete. Please copy the entire link."));
    // The library stays loaded: its loop and messenger live as long as the process.
    qputenv("VARNOQUIN_DATA_DIR", previousDataRoot);
}
