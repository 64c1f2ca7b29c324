#include "core/data_folders.h"

#include "base/time_text.h"
#include "core/atomic_file.h"
#include "scoped_env.h"
#include "support/manual_loop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DataFolders, OverrideIsTrimmedAndBlankCountsAsUnset)
{
    const struct {
        std::optional<QByteArray> value;
        std::optional<QString> expected;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QByteArray(""), std::nullopt},
        {QByteArray("   \t "), std::nullopt},
        {QByteArray("  /srv/vq data  "), QStringLiteral("/srv/vq data")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>").toStdString());
        ScopedEnv env("VARNOQUIN_DATA_DIR", c.value);
        EXPECT_EQ(core::dataDirOverride(), c.expected);
        if (!c.expected) {
            EXPECT_EQ(core::dataRoot(), core::applicationSupportFolder());
        }
    }
}

TEST(DataFolders, PackagesGoOnlyToTheOverriddenRoot)
{
    ScopedEnv env("VARNOQUIN_DATA_DIR", QByteArray(" /srv/vq "));
    auto folders = core::packageOutputFolders();
    EXPECT_EQ(folders.result(), QStringList{QStringLiteral("/srv/vq/candidate/output")});
}

TEST(DataFolders, PackagesFollowTheUsersDocumentsAndDownloads)
{
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("config"))));
    QFile userDirs(home.filePath(QStringLiteral("config/user-dirs.dirs")));
    ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    userDirs.close();

    ScopedEnv root("VARNOQUIN_DATA_DIR", QByteArray("  "));
    ScopedEnv homeEnv("HOME", home.path().toUtf8());
    ScopedEnv config("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    ScopedEnv data("XDG_DATA_HOME", home.filePath(QStringLiteral("share")).toUtf8());

    const QStringList expected = {
        home.filePath(QStringLiteral("Papiers/Varnoquin")),
        home.filePath(QStringLiteral("Téléchargements/Varnoquin")),
        home.filePath(QStringLiteral("share/varnoquin/candidate/packages")),
    };
    EXPECT_EQ(core::packageOutputFolders().result(), expected);
    EXPECT_EQ(core::dataRoot(), home.filePath(QStringLiteral("share/varnoquin")));
    for (const QString& folder : expected)
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
}

TEST(DataFolders, WorkDirectoryIsCreatedWithItsParents)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("deep/root"));
    ScopedEnv env("VARNOQUIN_DATA_DIR", root.toUtf8());
    EXPECT_EQ(core::appDataDirectory().result(), root + QStringLiteral("/candidate/work"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/candidate/work")).isDir());
    EXPECT_EQ(core::candidateFolder(), root + QStringLiteral("/candidate"));

    // A file where the work directory belongs fails the call.
    QDir(root + QStringLiteral("/candidate/work")).removeRecursively();
    core::writeBytesAtomic(root + QStringLiteral("/candidate/work"), "x");
    EXPECT_THROW(core::appDataDirectory().result(), base::FileSystemError);
}

TEST(DataFolders, QuarantineRenamesWithTheTimeStamp)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("runs.json"));
    EXPECT_EQ(core::quarantineFile(file), std::nullopt);

    const struct {
        const char* time;
        const char* stamp;
    } cases[] = {
        {"2026-12-26T06:20:36.123456Z", "20261226T062036123456"},
        {"2026-12-26T06:20:37.120000Z", "20261226T062037120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        core::writeTextAtomic(file, QStringLiteral("{broken"));
        loop.setWallTime(*base::parseUtcTimeText(QString::fromLatin1(c.time)));
        const auto moved = core::quarantineFile(file);
        ASSERT_TRUE(moved);
        EXPECT_EQ(*moved, file + QStringLiteral(".corrupt-") + QString::fromLatin1(c.stamp));
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(core::readTextFile(*moved), QStringLiteral("{broken"));
    }
}

TEST(DataFolders, ProgramFolderHoldsTheRunningExecutable)
{
    EXPECT_TRUE(QFileInfo(core::programFolder()).isDir());
    EXPECT_EQ(QFileInfo(core::programFolder()).absoluteFilePath(),
              QFileInfo(QCoreApplication::applicationDirPath()).absoluteFilePath());
}
