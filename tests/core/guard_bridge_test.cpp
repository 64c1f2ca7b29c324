#include "core/guard_bridge.h"

#include "base/diagnostics.h"
#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "support/file_mode.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;
using channel::MethodCall;
using channel::MethodResult;
using channel::Value;

namespace {

// The host's end of "varnoquin/guard": records each call and answers as scripted.
class ScriptedHost {
public:
    enum class Answer { Success, Error, NotImplemented, Never };
    struct Script {
        Answer answer = Answer::Success;
        QString code = {};
        QString message = {};
    };
    struct Call {
        QString method;
        Value arguments;
        bool markerExisted = false;
    };

    explicit ScriptedHost(channel::BinaryMessenger& messenger)
        : m_messenger(messenger)
        , m_guard(messenger, QString::fromLatin1(core::kGuardChannelName))
    {
    }

    void answer(const QString& method, Script script) { m_scripts[method] = std::move(script); }

    // Calls note whether this marker file exists when they arrive.
    void watchMarker(const QString& path) { m_marker = path; }

    void listen()
    {
        m_guard.setMethodCallHandler([this](MethodCall call) {
            calls.push_back({call.method, call.arguments, !m_marker.isEmpty() && QFile::exists(m_marker)});
            const Script script = m_scripts.count(call.method) ? m_scripts[call.method] : Script{};
            switch (script.answer) {
            case Answer::Success:
                return base::Future<MethodResult>::ready(MethodResult::success(Value(true)));
            case Answer::Error:
                return base::Future<MethodResult>::ready(MethodResult::error(script.code, script.message));
            case Answer::NotImplemented:
                return base::Future<MethodResult>::ready(MethodResult::notImplemented());
            case Answer::Never:
                break;
            }
            return m_never.future();
        });
    }

    // Answers every call with bytes that are no reply at all.
    void answerGarbage()
    {
        m_messenger.setHandler(QString::fromLatin1(core::kGuardChannelName),
                               [this](const QByteArray&, channel::BinaryMessenger::ReplyCallback reply) {
                                   calls.push_back({});
                                   reply(QByteArray("\xff\xfe", 2));
                               });
    }

    // Answers the calls that were held back with Answer::Never.
    void answerHeldCalls() { m_never.complete(MethodResult::success()); }

    std::vector<Call> calls;

private:
    channel::BinaryMessenger& m_messenger;
    channel::MethodChannel m_guard;
    std::map<QString, Script> m_scripts;
    QString m_marker;
    base::Completer<MethodResult> m_never;
};

class GuardBridge : public testing::Test {
protected:
    void SetUp() override
    {
        base::setDiagnosticSink([this](const QString& line) { lines.append(line); });
        core::setGuardChannel(&appGuard);
    }
    void TearDown() override
    {
        core::setGuardChannel(nullptr);
        base::setDiagnosticSink({});
    }

    // Runs the call to its end; it must never fail.
    void run(base::Future<void> call)
    {
        ASSERT_TRUE(loop.runUntilComplete(call));
        EXPECT_FALSE(call.hasError());
    }

    testsupport::ManualLoop loop;
    std::pair<std::unique_ptr<channel::BinaryMessenger>, std::unique_ptr<channel::BinaryMessenger>> ends =
        channel::makeConnectedMessengers();
    channel::MethodChannel appGuard{*ends.first, QString::fromLatin1(core::kGuardChannelName)};
    ScriptedHost host{*ends.second};
    QStringList lines;
};

}  // namespace

TEST_F(GuardBridge, SuccessAndMissingImplementationsAreSilent)
{
    host.answer(u"minimize"_s, {ScriptedHost::Answer::NotImplemented});
    host.listen();
    run(core::invokeGuard(u"confirmClose"_s));
    run(core::invokeGuard(u"minimize"_s));
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].method, u"confirmClose"_s);
    EXPECT_TRUE(host.calls[0].arguments.isNull());

    // A host without the guard channel at all, and no host.
    host.listen();
    ends.second->setHandler(QString::fromLatin1(core::kGuardChannelName), {});
    run(core::invokeGuard(u"quit"_s));
    core::setGuardChannel(nullptr);
    run(core::invokeGuard(u"quit"_s));
    EXPECT_EQ(host.calls.size(), 2u);
    EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
}

TEST_F(GuardBridge, ErrorRepliesWriteOneLine)
{
    host.answer(u"stopWatchdog"_s, {ScriptedHost::Answer::Error, u"failed"_s, u"access denied"_s});
    host.answer(u"quit"_s, {ScriptedHost::Answer::Error, u"failed"_s, {}});
    host.listen();
    run(core::invokeGuard(u"stopWatchdog"_s));
    EXPECT_EQ(lines, QStringList{u"session guard stopWatchdog: failed: access denied"_s});
    lines.clear();
    run(core::invokeGuard(u"quit"_s));
    EXPECT_EQ(lines, QStringList{u"session guard quit: failed"_s});
}

TEST_F(GuardBridge, OtherFailuresWriteTheirText)
{
    host.answerGarbage();
    run(core::invokeGuard(u"hideToTray"_s, Value(channel::ValueMap{})));
    EXPECT_EQ(host.calls.size(), 1u);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(u"session guard hideToTray: "_s)) << lines[0].toStdString();
    EXPECT_GT(lines[0].size(), QStringLiteral("session guard hideToTray: ").size());
}

TEST_F(GuardBridge, CarriesArgumentsAndRunsWithoutAnAwaiter)
{
    host.answer(u"enable"_s, {ScriptedHost::Answer::Error, u"tray"_s, u"no tray"_s});
    host.listen();
    // Started and dropped, as start-up does.
    core::invokeGuard(u"enable"_s, Value(channel::ValueMap{{u"tooltip"_s, core::sessionGuardTooltip(u"Algebra I"_s)}}));
    loop.runUntilIdle();
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].arguments,
              Value(channel::ValueMap{{u"tooltip"_s, Value(u"Varnoquin \u00b7 Algebra I"_s)}}));
    EXPECT_EQ(lines, QStringList{u"session guard enable: tray: no tray"_s});
}

TEST_F(GuardBridge, WaitsForAHostThatDoesNotAnswerYet)
{
    host.answer(u"disable"_s, {ScriptedHost::Answer::Never});
    host.listen();
    const base::Future<void> call = core::invokeGuard(u"disable"_s);
    loop.runUntilIdle();
    EXPECT_EQ(host.calls.size(), 1u);
    EXPECT_FALSE(call.isReady());

    // No time limit of its own: the late answer still ends the call.
    host.answerHeldCalls();
    run(call);
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(GuardBridge, CleanExitMarkerIsWrittenBeforeTheWatchdogStops)
{
    QTemporaryDir runs;
    ASSERT_TRUE(runs.isValid());
    const QString runFolder = runs.filePath(u"run-1"_s);
    ASSERT_TRUE(QDir().mkpath(runFolder));
    const QString marker = QDir(runFolder).filePath(u"clean-exit"_s);
    {
        testsupport::ScopedUmask umask(022);
        QFile stale(marker);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("left over");
    }
    ASSERT_EQ(testsupport::fileMode(marker), 0644);
    host.watchMarker(marker);
    host.answer(u"stopWatchdog"_s, {ScriptedHost::Answer::Error, u"failed"_s, u"access denied"_s});
    host.listen();

    run(core::markCleanExitAndStopWatchdog(runFolder));
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].method, u"stopWatchdog"_s);
    EXPECT_TRUE(host.calls[0].markerExisted);
    EXPECT_EQ(QFileInfo(marker).size(), 0);
    EXPECT_EQ(testsupport::fileMode(marker), 0600);
    EXPECT_EQ(lines, QStringList{u"session guard stopWatchdog: failed: access denied"_s});

    // A fresh marker is the user's alone too, whatever the umask.
    ASSERT_TRUE(QFile::remove(marker));
    {
        testsupport::ScopedUmask umask(0);
        run(core::markCleanExitAndStopWatchdog(runFolder));
    }
    EXPECT_EQ(testsupport::fileMode(marker), 0600);
}

TEST_F(GuardBridge, DeletedRunFolderStillStopsTheWatchdog)
{
    QTemporaryDir runs;
    ASSERT_TRUE(runs.isValid());
    const QString runFolder = runs.filePath(u"deleted-run"_s);
    host.watchMarker(QDir(runFolder).filePath(u"clean-exit"_s));
    host.listen();

    run(core::markCleanExitAndStopWatchdog(runFolder));
    run(core::markCleanExitAndStopWatchdog(QString()));
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].method, u"stopWatchdog"_s);
    EXPECT_FALSE(host.calls[0].markerExisted);
    EXPECT_EQ(host.calls[1].method, u"stopWatchdog"_s);
    EXPECT_FALSE(QFileInfo::exists(runFolder));
    EXPECT_FALSE(QFileInfo::exists(u"clean-exit"_s));
    EXPECT_TRUE(lines.isEmpty());
}
