#include "evidence/build_fingerprint.h"

#include "base/json.h"
#include "base/sha256.h"
#include "evidence/watchdog_start.h"
#include "support/manual_loop.h"
#include "support/scripted_guard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace evidence;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The program folder of the digest vector.
QString makeProgramFolder(const QTemporaryDir& dir)
{
    const QDir root(dir.path());
    writeFile(root.filePath("exe"), "exe");
    writeFile(root.filePath("data/libvarnoquin-app.so"), "app");
    writeFile(root.filePath("Helper.DLL"), "dll");
    writeFile(root.filePath("libfoo.so.1"), "so1");
    writeFile(root.filePath("sub/x.so"), "sub");
    writeFile(root.filePath("notes.txt"), "notes");
    return root.filePath("exe");
}

QString sha(const char* text) { return base::sha256Hex(std::string_view(text)); }

}  // namespace

TEST(BuildFingerprint, BinariesDigestMatchesTheVector)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    const QString exe = makeProgramFolder(dir);
    base::Future<std::optional<QString>> digest = binariesDigest(exe);
    ASSERT_TRUE(loop.runUntilComplete(digest));
    EXPECT_EQ(digest.result(), "4db67d20b05375f02883f2a8003ffb78504db1961c1bf7c502ebca84f16246b1");
    EXPECT_EQ(appLibraryFile(exe), QDir(dir.path()).filePath("data/libvarnoquin-app.so"));
}

TEST(BuildFingerprint, MembersInOrderWithNullsForMissingFiles)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    const QString exe = makeProgramFolder(dir);
    base::Future<base::Json> full = buildFingerprint(exe);
    ASSERT_TRUE(loop.runUntilComplete(full));
    EXPECT_EQ(base::compactJson(full.result()),
              "{\"version\":\"0.4.14\",\"edition\":\"candidate\",\"exe\":\"" + sha("exe").toStdString()
                  + "\",\"code\":\"" + sha("app").toStdString()
                  + "\",\"binaries\":\"4db67d20b05375f02883f2a8003ffb78504db1961c1bf7c502ebca84f16246b1\"}");

    ASSERT_TRUE(QFile::remove(appLibraryFile(exe)));
    base::Future<base::Json> withoutLibrary = buildFingerprint(exe);
    ASSERT_TRUE(loop.runUntilComplete(withoutLibrary));
    EXPECT_EQ(withoutLibrary.result()["exe"], sha("exe").toStdString());
    EXPECT_TRUE(withoutLibrary.result()["code"].is_null());
    EXPECT_TRUE(withoutLibrary.result()["binaries"].is_null());

    base::Future<base::Json> nothing = buildFingerprint(QDir(dir.path()).filePath("missing"));
    ASSERT_TRUE(loop.runUntilComplete(nothing));
    EXPECT_TRUE(nothing.result()["exe"].is_null());
}

TEST(BuildFingerprint, UnreadableLibraryFailsTheCall)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    const QString exe = makeProgramFolder(dir);
    // Reading /proc/self/mem at offset 0 fails with EIO, even for root.
    ASSERT_TRUE(QFile::remove(appLibraryFile(exe)));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), appLibraryFile(exe)));
    base::Future<base::Json> fingerprint = buildFingerprint(exe);
    ASSERT_TRUE(loop.runUntilComplete(fingerprint));
    EXPECT_TRUE(fingerprint.hasError());
}

TEST(BuildFingerprint, RunningProgramIsHashed)
{
    testsupport::ManualLoop loop;
    base::Future<base::Json> fingerprint = buildFingerprint();
    ASSERT_TRUE(loop.runUntilComplete(fingerprint, std::chrono::seconds(60)));
    EXPECT_EQ(fingerprint.result()["exe"].get<std::string>().size(), 64u);
}

TEST(WatchdogStart, AnswersThePidOrNone)
{
    struct Case {
        const char* what;
        std::function<void(testsupport::ScriptedGuard&)> script;
        std::optional<std::int64_t> pid;
    };
    const Case cases[] = {
        {"pid", [](auto& g) { g.answer("startWatchdog", QVariant(qint64(31337))); }, 31337},
        {"int pid", [](auto& g) { g.answer("startWatchdog", QVariant(4242)); }, 4242},
        {"null", [](auto& g) { g.answer("startWatchdog", QVariant()); }, std::nullopt},
        {"text", [](auto& g) { g.answer("startWatchdog", QStringLiteral("4242")); }, std::nullopt},
        {"real", [](auto& g) { g.answer("startWatchdog", 4242.0); }, std::nullopt},
        {"error", [](auto& g) { g.answerError("startWatchdog", "failed", "spawn"); }, std::nullopt},
        {"failed call", [](auto& g) { g.failCall("startWatchdog", "host gone"); }, std::nullopt},
        {"not implemented", [](auto&) {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ManualLoop loop;
        testsupport::ScriptedGuard guard;
        c.script(guard);
        base::Future<std::optional<std::int64_t>> pid = startWatchdogForSession(guard, QStringLiteral("/runs/r1"));
        ASSERT_TRUE(loop.runUntilComplete(pid));
        EXPECT_EQ(pid.result(), c.pid);
        ASSERT_EQ(guard.calls().size(), 1u);
        EXPECT_EQ(guard.calls()[0].method, "startWatchdog");
        EXPECT_EQ(guard.calls()[0].arguments, (QVariantMap{{"markerDir", "/runs/r1"}}));
    }
}
