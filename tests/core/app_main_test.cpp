#include "core/app_main.h"

#include "base/diagnostics.h"
#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "core/atomic_file.h"
#include "core/self_check.h"
#include "core/settings.h"
#include "scoped_env.h"
#include "shared_data_root.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using channel::MethodCall;
using channel::MethodResult;
using channel::Value;
using core::JoinTarget;

namespace {

// The root page stack as the tests see it: what was pushed and shown.
class FakeNavigator final : public core::NavigatorState {
public:
    bool hasContext() const override { return true; }
    base::Future<void> showSessionInProgressDialog() override
    {
        ++dialogsShown;
        return dialogClosed.future();
    }
    void pushJoinScreen(const JoinTarget& target) override { pushed.push_back(target); }

    std::vector<JoinTarget> pushed;
    int dialogsShown = 0;
    base::Completer<void> dialogClosed;
};

// One end of a connected messenger pair plays the host: it records the guard
// calls it receives and answers them as `answer` says.
class AppMain : public ::testing::Test {
protected:
    void SetUp() override
    {
        core::resetAppState();
        core::selectedLanguage().setValue(std::nullopt);
        base::setDiagnosticSink([this](const QString& line) { diagnostics.append(line); });
        auto [appEnd, hostEnd] = channel::makeConnectedMessengers();
        appMessenger = std::move(appEnd);
        hostMessenger = std::move(hostEnd);
        core::setHostMessenger(appMessenger.get());
        hostGuard = std::make_unique<channel::MethodChannel>(*hostMessenger, QStringLiteral("varnoquin/guard"));
        hostGuard->setMethodCallHandler([this](MethodCall call) {
            guardCalls.append(call.method);
            return base::Future<MethodResult>::ready(answer(call));
        });
    }
    void TearDown() override
    {
        core::resetAppState();
        base::setDiagnosticSink({});
    }

    // A host call as the host sends it; completes with the application's reply.
    base::Future<Value> hostCall(const QString& method, Value argument = {})
    {
        auto reply = hostGuard->invoke(method, std::move(argument));
        EXPECT_TRUE(loop.runUntilComplete(reply));
        return reply;
    }

    core::AppUi recordingUi()
    {
        core::AppUi ui;
        ui.ensureReady = [this] { steps.append(QStringLiteral("ready")); };
        ui.mountRoot = [this](std::optional<QString> openArgument) {
            steps.append(QStringLiteral("mount ") + openArgument.value_or(QStringLiteral("<none>")) + QLatin1Char(' ')
                         + core::selectedLanguage().value().value_or(QStringLiteral("<system>")));
        };
        ui.confirmQuit = [this] {
            steps.append(QStringLiteral("confirm quit"));
            return base::Future<void>::ready();
        };
        return ui;
    }

    ScopedEnv root{"VARNOQUIN_DATA_DIR", sharedDataRoot().toUtf8()};
    testsupport::ManualLoop loop;
    std::unique_ptr<channel::BinaryMessenger> appMessenger;
    std::unique_ptr<channel::BinaryMessenger> hostMessenger;
    std::unique_ptr<channel::MethodChannel> hostGuard;
    std::function<MethodResult(const MethodCall&)> answer = [](const MethodCall&) { return MethodResult::success(); };
    QStringList guardCalls;
    QStringList steps;
    QStringList diagnostics;
    FakeNavigator navigator;
};

}  // namespace

TEST_F(AppMain, StartsInOrderAndAsksTheHostToConfirmCloses)
{
    core::writeTextAtomic(sharedDataRoot() + QStringLiteral("/app-settings.json"),
                          QStringLiteral("{\"language\": \"ja\"}"));
    // "--self-check" anywhere but first is an ordinary argument.
    auto started = core::appMain({QStringLiteral("/tmp/a.varnoquin-session"), QStringLiteral("--self-check")},
                                 recordingUi());
    ASSERT_TRUE(loop.runUntilComplete(started));
    started.result();
    EXPECT_EQ(steps, (QStringList{QStringLiteral("ready"), QStringLiteral("mount /tmp/a.varnoquin-session ja")}));
    const core::AppState& state = core::appState();
    EXPECT_TRUE(state.appStarted);
    EXPECT_TRUE(state.defaultCloseHandler);
    EXPECT_TRUE(state.openArgumentHandler);

    loop.runUntilIdle();
    EXPECT_EQ(guardCalls, QStringList{QStringLiteral("confirmClose")});
    EXPECT_TRUE(state.hostCallHandlerInstalled);
    EXPECT_TRUE(diagnostics.isEmpty()) << diagnostics.join(QLatin1Char('\n')).toStdString();

    // The default close handler is the quit confirmation.
    hostCall(QStringLiteral("closeRequested")).result();
    EXPECT_EQ(steps.last(), QStringLiteral("confirm quit"));
}

TEST_F(AppMain, WithoutArgumentsMountsTheRootWithoutOpenArgument)
{
    QFile::remove(sharedDataRoot() + QStringLiteral("/app-settings.json"));
    auto started = core::appMain({}, recordingUi());
    ASSERT_TRUE(loop.runUntilComplete(started));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("ready"), QStringLiteral("mount <none> <system>")}));
}

TEST_F(AppMain, SelfCheckFirstEndsTheProcessBeforeTheRootIsMounted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this test again from its start: it finds the
    // report path that the parent chose in the environment it inherited.
    std::optional<QTemporaryDir> folder;
    if (qEnvironmentVariableIsEmpty("VQ_TEST_SELF_CHECK_REPORT")) {
        folder.emplace();
        qputenv("VQ_TEST_SELF_CHECK_REPORT", folder->filePath(QStringLiteral("report.json")).toUtf8());
    }
    const QString report = qEnvironmentVariable("VQ_TEST_SELF_CHECK_REPORT");
    EXPECT_EXIT(
        {
            core::setSelfCheckRunner([](QString nonce, bool withModel) {
                base::Json checked = {{"nonce", nonce.toStdString()}, {"withModel", withModel}, {"ok", true}};
                return base::Future<base::Json>::ready(std::move(checked));
            });
            core::AppUi ui;
            ui.mountRoot = [](std::optional<QString>) { std::fprintf(stderr, "root mounted\n"); };
            auto started = core::appMain({QStringLiteral("--self-check"), report, QStringLiteral("--nonce"),
                                          QStringLiteral("n1")},
                                         ui);
            loop.runUntilComplete(started);
            std::fprintf(stderr, "start-up returned\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::Not(::testing::HasSubstr("root mounted")),
                         ::testing::Not(::testing::HasSubstr("start-up returned"))));
    // The report of the checks was written before the process ended.
    const base::Json written = base::parseJson(core::readWholeFile(report));
    EXPECT_EQ(written, (base::Json{{"nonce", "n1"}, {"withModel", false}, {"ok", true}}));
    qunsetenv("VQ_TEST_SELF_CHECK_REPORT");
}

TEST_F(AppMain, OpenArgumentRoutesExamLinksAndSessionFiles)
{
    core::installHostCallHandler();
    core::appState().navigatorKey.attach(&navigator);
    core::appState().openArgumentHandler = [](QString text) { return core::openSessionArgument(text); };
    const struct {
        Value argument;
        std::optional<JoinTarget> target;
    } cases[] = {
        {"  VarnoQuin://JOIN/abc", JoinTarget{JoinTarget::Kind::ExamLink, QStringLiteral("  VarnoQuin://JOIN/abc")}},
        {"/home/c/Exam 1.VARNOQUIN-SESSION",
         JoinTarget{JoinTarget::Kind::SessionFile, QStringLiteral("/home/c/Exam 1.VARNOQUIN-SESSION")}},
        {"/home/c/exam.varnoquin-session.txt", std::nullopt},
        {"/home/c/exam.json", std::nullopt},
        {"varnoquin://other/abc", std::nullopt},
        {"", std::nullopt},
        {Value(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument.isNull() ? std::string("<null>") : c.argument.toString().toStdString());
        navigator.pushed.clear();
        EXPECT_TRUE(hostCall(QStringLiteral("openArgument"), c.argument).result().isNull());
        if (c.target) {
            ASSERT_EQ(navigator.pushed.size(), 1u);
            EXPECT_EQ(navigator.pushed.front(), *c.target);
        } else {
            EXPECT_TRUE(navigator.pushed.empty());
        }
    }
    EXPECT_TRUE(diagnostics.isEmpty());
}

TEST_F(AppMain, OpenArgumentDuringASessionShowsTheDialogOnly)
{
    core::installHostCallHandler();
    core::appState().navigatorKey.attach(&navigator);
    core::appState().openArgumentHandler = [](QString text) { return core::openSessionArgument(text); };
    core::appState().sessionGuardActive = true;
    auto reply = hostGuard->invoke(QStringLiteral("openArgument"), Value("varnoquin://join/x"));
    loop.runUntilIdle();
    EXPECT_EQ(navigator.dialogsShown, 1);
    // The call completes only once the dialog is closed.
    EXPECT_FALSE(reply.isReady());
    navigator.dialogClosed.complete();
    ASSERT_TRUE(loop.runUntilComplete(reply));
    EXPECT_TRUE(navigator.pushed.empty());
}

TEST_F(AppMain, OpenArgumentWaitsOneFrameForTheRoot)
{
    base::Completer<void> frame;
    int framesAsked = 0;
    core::appState().navigatorKey.setFrameWaiter([&] {
        ++framesAsked;
        return frame.future();
    });
    auto opened = core::openSessionArgument(QStringLiteral("varnoquin://join/early"));
    loop.runUntilIdle();
    EXPECT_EQ(framesAsked, 1);
    core::appState().navigatorKey.attach(&navigator);
    frame.complete();
    ASSERT_TRUE(loop.runUntilComplete(opened));
    ASSERT_EQ(navigator.pushed.size(), 1u);

    // Still no root after the frame: nothing happens.
    core::appState().navigatorKey.detach(&navigator);
    auto ignored = core::openSessionArgument(QStringLiteral("varnoquin://join/late"));
    ASSERT_TRUE(loop.runUntilComplete(ignored));
    EXPECT_EQ(framesAsked, 2);
    EXPECT_EQ(navigator.pushed.size(), 1u);
}

TEST_F(AppMain, CloseRequestedRunsTheNearestHandler)
{
    core::installHostCallHandler();
    core::AppState& state = core::appState();

    hostCall(QStringLiteral("closeRequested")).result();
    EXPECT_EQ(guardCalls, QStringList{QStringLiteral("quit")});

    state.defaultCloseHandler = [this] {
        steps.append(QStringLiteral("default"));
        return base::Future<void>::ready();
    };
    hostCall(QStringLiteral("closeRequested")).result();
    const int owner = 0;
    state.setCloseHandler(&owner, [this] {
        steps.append(QStringLiteral("screen"));
        return base::Future<void>::ready();
    });
    hostCall(QStringLiteral("closeRequested")).result();
    // Another screen cannot remove a handler it does not own.
    const int stranger = 0;
    state.clearCloseHandler(&stranger);
    hostCall(QStringLiteral("closeRequested")).result();
    state.clearCloseHandler(&owner);
    hostCall(QStringLiteral("closeRequested")).result();

    EXPECT_EQ(steps, (QStringList{QStringLiteral("default"), QStringLiteral("screen"), QStringLiteral("screen"),
                                  QStringLiteral("default")}));
    EXPECT_EQ(guardCalls, QStringList{QStringLiteral("quit")});
}

TEST_F(AppMain, EndSessionAlwaysReportsSessionEnded)
{
    core::installHostCallHandler();
    auto reply = hostGuard->invoke(QStringLiteral("endSession"));
    ASSERT_TRUE(loop.runUntilComplete(reply));
    EXPECT_TRUE(reply.result().isNull());
    EXPECT_EQ(guardCalls, QStringList{QStringLiteral("sessionEnded")});

    core::appState().endSessionHandler = [] {
        return base::Future<void>::failed(std::make_exception_ptr(base::Error(QStringLiteral("封存失败"))));
    };
    auto failed = hostGuard->invoke(QStringLiteral("endSession"));
    ASSERT_TRUE(loop.runUntilComplete(failed));
    EXPECT_EQ(guardCalls, (QStringList{QStringLiteral("sessionEnded"), QStringLiteral("sessionEnded")}));
    try {
        failed.result();
        FAIL() << "the handler's failure was not passed on";
    } catch (const channel::PlatformCallError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("封存失败")));
    }

    // Methods the application does not know are answered without a value.
    EXPECT_TRUE(hostCall(QStringLiteral("somethingNew")).result().isNull());
}

TEST_F(AppMain, GuardFailuresNeverStopStartUp)
{
    // A host without the method stays silent; an error becomes one diagnostic line.
    answer = [](const MethodCall&) { return MethodResult::notImplemented(); };
    auto silent = core::requestCloseConfirmation();
    ASSERT_TRUE(loop.runUntilComplete(silent));
    EXPECT_TRUE(diagnostics.isEmpty());

    answer = [](const MethodCall&) { return MethodResult::error(QStringLiteral("busy"), QStringLiteral("窗口忙")); };
    auto noisy = core::requestCloseConfirmation();
    ASSERT_TRUE(loop.runUntilComplete(noisy));
    noisy.result();
    ASSERT_EQ(diagnostics.size(), 1);
    EXPECT_TRUE(diagnostics.front().startsWith(QStringLiteral("session guard confirmClose: ")));
    EXPECT_TRUE(diagnostics.front().contains(QStringLiteral("窗口忙")));
}

TEST(OutdatedModelFiles, RemovesOnlyExactSizesWithTheirReplacement)
{
    QTemporaryDir models;
    auto make = [&](const char* name, qint64 size) {
        QFile file(models.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));  // sparse: no real disk use
    };
    make("mmproj-F16.gguf", 204987232);
    make("mmproj-Q8_0.gguf", 10);
    make("Qwen3.5-4B-mmproj-F16.gguf", 672423488 - 1);
    make("Qwen3.5-4B-mmproj-Q8_0.gguf", 10);
    EXPECT_EQ(core::removeOutdatedModelFilesIn(models.path()), QStringList{QStringLiteral("mmproj-F16.gguf")});
    EXPECT_FALSE(QFile::exists(models.filePath(QStringLiteral("mmproj-F16.gguf"))));
    EXPECT_TRUE(QFile::exists(models.filePath(QStringLiteral("Qwen3.5-4B-mmproj-F16.gguf"))));

    // Right size, but no replacement: it stays.
    make("mmproj-F16.gguf", 204987232);
    QFile::remove(models.filePath(QStringLiteral("mmproj-Q8_0.gguf")));
    EXPECT_TRUE(core::removeOutdatedModelFilesIn(models.path()).isEmpty());
    EXPECT_TRUE(core::removeOutdatedModelFilesIn(models.filePath(QStringLiteral("missing"))).isEmpty());
}
