#include "evidence/run_folders.h"

#include "base/errors.h"
#include "core/local_secret.h"
#include "support/manual_loop.h"
#include "support/scripted_protection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(RunFolders, ReadsMeta)
{
    QTemporaryDir dir;
    EXPECT_THROW(evidence::readRunMeta(dir.path()), base::FileSystemError);
    writeFile(dir.filePath(QStringLiteral("meta.json")), "[1]");
    EXPECT_THROW(evidence::readRunMeta(dir.path()), base::FormatError);
    writeFile(dir.filePath(QStringLiteral("meta.json")), "{\n  \"format\": \"varnoquin-evidence\",\n  \"run\": \"r\"\n}");
    EXPECT_EQ(evidence::readRunMeta(dir.path())["run"], "r");
}

TEST(RunFolders, ListsUnlockedRunsWithMeta)
{
    QTemporaryDir dir;
    const QDir runs(dir.path());
    for (const char* name : {"a-run", "b-locked", "c-no-meta", "d-run"})
        runs.mkdir(QString::fromLatin1(name));
    writeFile(runs.filePath(QStringLiteral("a-run/meta.json")), "{}");
    writeFile(runs.filePath(QStringLiteral("b-locked/meta.json")), "{}");
    writeFile(runs.filePath(QStringLiteral("d-run/meta.json")), "{}");
    writeFile(runs.filePath(QStringLiteral("a-run.lock")), "");
    writeFile(runs.filePath(QStringLiteral("meta.json")), "{}");  // a file, not a run
    const auto locked = [](const QString& folder) { return folder.endsWith(QStringLiteral("b-locked")); };
    QStringList found = evidence::listRecoverableRuns(dir.path(), locked);
    found.sort();
    EXPECT_EQ(found, (QStringList{runs.filePath(QStringLiteral("a-run")), runs.filePath(QStringLiteral("d-run"))}));
    EXPECT_TRUE(evidence::listRecoverableRuns(dir.filePath(QStringLiteral("missing")), locked).isEmpty());
}

TEST(RunFolders, UnwrapsProtectedFilesOnly)
{
    QTemporaryDir dir;
    testsupport::ScriptedProtection protection;
    const QString path = dir.filePath(QStringLiteral("events.jsonl"));
    struct Case {
        QByteArray content;
        QByteArray expected;
    } plain[] = {
        {"VRNQDP0", "VRNQDP0"},
        {"VRNQDP02rest", "VRNQDP02rest"},
        {"XRNQDP01rest", "XRNQDP01rest"},
        {"{\"seq\":0}\n", "{\"seq\":0}\n"},
        {"", ""},
    };
    for (const Case& c : plain) {
        writeFile(path, c.content);
        EXPECT_EQ(evidence::readFileUnwrapped(path, protection), c.expected) << c.content.toStdString();
    }

    writeFile(path, "VRNQDP01" + protection.protect("line one\n"));
    EXPECT_EQ(evidence::readFileUnwrapped(path, protection), "line one\n");

    // The bare marker hands an empty blob to the protection, which refuses it.
    writeFile(path, "VRNQDP01");
    try {
        evidence::readFileUnwrapped(path, protection);
        FAIL() << "an empty blob opened";
    } catch (const base::StateError& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(core::kUnprotectFailed));
    }
    EXPECT_THROW(evidence::readFileUnwrapped(dir.filePath(QStringLiteral("none"))), base::FileSystemError);
}

TEST(RunFolders, StoredFileIsReadOffTheLoop)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    auto protection = std::make_shared<testsupport::ScriptedProtection>();
    const QString path = dir.filePath(QStringLiteral("file"));
    writeFile(path, "VRNQDP01" + protection->protect("secret"));
    base::Future<QByteArray> reading = evidence::readStoredFile(path, protection);
    ASSERT_TRUE(loop.runUntilComplete(reading));
    EXPECT_EQ(reading.result(), "secret");
}

TEST(RunFolders, JsonLine)
{
    EXPECT_EQ(evidence::jsonLine(base::Json{{"seq", 0}, {"kind", "é"}}), "{\"seq\":0,\"kind\":\"é\"}\n");
}

}  // namespace
