#include "platform/file_lock.h"

#include "base/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FileLock, IsExclusiveUntilReleased)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("run.lock"));
    std::unique_ptr<platform::FileLock> lock = platform::lockFileExclusive(path);
    ASSERT_TRUE(lock->isHeld());
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
    // Another open of the same file, here or elsewhere, is refused at once.
    EXPECT_THROW(platform::lockFileExclusive(path), base::FileSystemError);

    lock->release();
    EXPECT_FALSE(lock->isHeld());
    lock->release();
    EXPECT_TRUE(platform::lockFileExclusive(path)->isHeld());
    EXPECT_TRUE(QFile::exists(path));
}

TEST(FileLock, MissingFolderFailsWithThePath)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("gone/run.lock"));
    try {
        platform::lockFileExclusive(path);
        ADD_FAILURE() << "locked a file in a missing folder";
    } catch (const base::FileSystemError& error) {
        EXPECT_EQ(error.path(), path);
    }
}
