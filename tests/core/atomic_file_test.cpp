#include "core/atomic_file.h"

#include "base/errors.h"
#include "support/file_mode.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList leftoverTemporaries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden);
}

bool runChattr(const QString& flag, const QString& path)
{
    return QProcess::execute(QStringLiteral("chattr"), {flag, path}) == 0;
}

}  // namespace

TEST(AtomicFile, WriteCreatesFolderChainAndLeavesOnlyTheTarget)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a/b/c/state.json"));
    core::writeTextAtomic(target, QStringLiteral("{\"名\": 1}"));
    EXPECT_EQ(core::readTextFile(target), QStringLiteral("{\"名\": 1}"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("a/b/c"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("state.json")});

    core::writeBytesAtomic(target, QByteArray());
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_TRUE(core::readWholeFile(target).isEmpty());
}

TEST(AtomicFile, FolderChainThroughAFileFailsNamingThePath)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("plain")), "x");
    try {
        core::writeTextAtomic(dir.filePath(QStringLiteral("plain/sub/file.json")), QStringLiteral("{}"));
        FAIL() << "writing below a file succeeded";
    } catch (const base::FileSystemError& error) {
        EXPECT_EQ(error.path(), dir.filePath(QStringLiteral("plain/sub")));
    }
}

TEST(AtomicFile, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile)
{
    QTemporaryDir dir;
    // A non-empty folder cannot be replaced by a file, whoever asks.
    const QString target = dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inside")));
    EXPECT_THROW(core::writeBytesAtomic(target, "new"), base::FileSystemError);
    EXPECT_TRUE(QDir(target + QStringLiteral("/inside")).exists());
    EXPECT_TRUE(leftoverTemporaries(dir.path()).isEmpty());

    testsupport::ManualLoop loop;
    auto pending = core::writeBytesAtomicAsync(target, "new");
    ASSERT_TRUE(loop.runUntilComplete(pending));
    EXPECT_THROW(pending.result(), base::FileSystemError);
    EXPECT_TRUE(leftoverTemporaries(dir.path()).isEmpty());
}

TEST(AtomicFile, RenameOntoAnImmutableFileKeepsItsContent)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("settings.json"));
    writeFile(target, "old");
    if (!runChattr(QStringLiteral("+i"), target))
        GTEST_SKIP() << "this file system or container does not allow the immutable attribute";
    EXPECT_THROW(core::writeBytesAtomic(target, "new"), base::FileSystemError);
    runChattr(QStringLiteral("-i"), target);
    EXPECT_EQ(core::readWholeFile(target), QByteArray("old"));
    EXPECT_TRUE(leftoverTemporaries(dir.path()).isEmpty());
}

TEST(AtomicFile, SetsItsOwnModeWhateverTheUmask)
{
    const struct {
        mode_t umask;
        core::FileAccess access;
        int file;
        int folder;
    } cases[] = {
        {022, core::FileAccess::OwnerOnly, 0600, 0700},
        {000, core::FileAccess::OwnerOnly, 0600, 0700},
        {077, core::FileAccess::Shared, 0644, 0755},
        {000, core::FileAccess::Shared, 0644, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << " file " << c.file);
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("existing"));
        ASSERT_TRUE(QDir().mkdir(existing));
        ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0750), 0);
        testsupport::ScopedUmask umask(c.umask);

        const QString target = existing + QStringLiteral("/new/deeper/state.json");
        core::writeBytesAtomic(target, "{}", c.access);
        EXPECT_EQ(testsupport::fileMode(target), c.file);
        EXPECT_EQ(testsupport::fileMode(existing + QStringLiteral("/new")), c.folder);
        EXPECT_EQ(testsupport::fileMode(existing + QStringLiteral("/new/deeper")), c.folder);
        EXPECT_EQ(testsupport::fileMode(existing), 0750);  // a folder that was there keeps its mode

        // Replacing a file gives the new one the mode of the write.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0666), 0);
        testsupport::ManualLoop loop;
        base::Future<void> replacing = core::writeBytesAtomicAsync(target, "{\"a\":1}", c.access);
        ASSERT_TRUE(loop.runUntilComplete(replacing));
        replacing.result();
        EXPECT_EQ(testsupport::fileMode(target), c.file);

        core::createFolderChain(dir.filePath(QStringLiteral("chain/of/folders")), c.access);
        EXPECT_EQ(testsupport::fileMode(dir.filePath(QStringLiteral("chain"))), c.folder);
        EXPECT_EQ(testsupport::fileMode(dir.filePath(QStringLiteral("chain/of/folders"))), c.folder);
    }
}

TEST(AtomicFile, TemporaryNamesFollowTheFormAndNeverRepeat)
{
    const QRegularExpression form(QStringLiteral("^/x/f\\.json\\.tmp-%1-(\\d+)$").arg(::getpid()));
    qint64 previous = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto match = form.match(core::atomicTempName(QStringLiteral("/x/f.json")));
        ASSERT_TRUE(match.hasMatch());
        const qint64 stamp = match.captured(1).toLongLong();
        ASSERT_GT(stamp, previous);
        previous = stamp;
    }
    // The stamp is microseconds since the epoch: some time after 2020.
    EXPECT_GT(previous, 1'577'836'800'000'000LL);
}

TEST(AtomicFile, ConcurrentWritersLeaveOneCompleteVersion)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("shared.bin"));
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&target, w] {
            const QByteArray content(64 * 1024, char('a' + w));
            for (int i = 0; i < 20; ++i)
                core::writeBytesAtomic(target, content);
        });
    }
    for (auto& writer : writers)
        writer.join();
    const QByteArray result = core::readWholeFile(target);
    ASSERT_EQ(result.size(), 64 * 1024);
    EXPECT_EQ(result.count(result.at(0)), result.size());
    EXPECT_TRUE(leftoverTemporaries(dir.path()).isEmpty());
}

TEST(AtomicFile, AsyncWriteCompletesOnTheLoop)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("new/report.json"));
    auto pending = core::writeTextAtomicAsync(target, QStringLiteral("ünïcode"));
    ASSERT_TRUE(loop.runUntilComplete(pending));
    pending.result();
    EXPECT_EQ(core::readWholeFile(target), QStringLiteral("ünïcode").toUtf8());
}

TEST(AtomicFile, ReadsFilesOfEveryLength)
{
    QTemporaryDir dir;
    // Longer than one 16 MiB read piece.
    const QString large = dir.filePath(QStringLiteral("large"));
    QByteArray pattern(17 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < pattern.size(); ++i)
        pattern[i] = char(i * 7);
    writeFile(large, pattern);
    EXPECT_EQ(core::readWholeFile(large), pattern);

    // /proc reports length 0 and still has content.
    EXPECT_TRUE(core::readTextFile(QStringLiteral("/proc/self/status")).startsWith(QStringLiteral("Name:")));

    const QString missing = dir.filePath(QStringLiteral("missing"));
    try {
        core::readWholeFile(missing);
        FAIL() << "reading a missing file succeeded";
    } catch (const base::FileSystemError& error) {
        EXPECT_EQ(error.path(), missing);
        EXPECT_TRUE(error.reason().contains(QStringLiteral("errno = 2")));
    }
}
