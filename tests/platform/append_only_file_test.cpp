#include "platform/append_only_file.h"

#include "base/errors.h"
#include "platform/file_content.h"
#include "platform/running_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

}  // namespace

TEST(AppendOnlyFile, AppendsTruncatesAndRefusesWritesOnceClosed)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("log.jsonl");
    {
        auto file = platform::openAppendOnlyFile(path);
        EXPECT_EQ(file->writeSome(std::span<const char>("one\n", 4)), 4u);
        file->close();
    }
    EXPECT_EQ(QFileInfo(path).permissions(), kOwnerOnly);

    auto file = platform::openAppendOnlyFile(path);
    EXPECT_EQ(file->size(), 4u);
    EXPECT_EQ(file->writeSome(std::span<const char>("two\nhalf", 8)), 8u);
    file->truncate(8);
    file->dataSync();
    EXPECT_EQ(readFile(path), "one\ntwo\n");
    file->close();
    file->close();
    EXPECT_THROW(file->writeSome(std::span<const char>("x", 1)), base::FileSystemError);
    EXPECT_THROW(platform::openAppendOnlyFile(dir.path()), base::FileSystemError);
}

TEST(FileContent, ReplacesContentAndCreatesOwnerOnlyFiles)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("manifest.json");
    platform::writeFileContent(path, "a longer first content", platform::FlushToDisk::No);
    platform::writeFileContent(path, "short", platform::FlushToDisk::Yes);
    EXPECT_EQ(readFile(path), "short");
    EXPECT_EQ(QFileInfo(path).permissions(), kOwnerOnly);
    EXPECT_THROW(platform::writeFileContent(QDir(dir.path()).filePath("missing/x"), "x", platform::FlushToDisk::No),
                 base::FileSystemError);
}

TEST(RunningProgram, IsThisTestExecutable)
{
    EXPECT_EQ(QFileInfo(platform::runningProgramFile()).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}
