#include "core/file_digest.h"

#include "base/errors.h"
#include "support/manual_loop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FileDigest, StreamsFilesOfEverySizeAsSha256sumDoes)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    struct Case {
        const char* name;
        qint64 size;
    };
    // Around the read chunk of 1 MiB, and an empty file.
    const Case cases[] = {{"empty", 0}, {"one", 1}, {"chunk", 1 << 20}, {"chunk+1", (1 << 20) + 1}, {"several", 3 * (1 << 20) + 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(dir.path()).filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray content(c.size, '\0');
        for (qint64 i = 0; i < c.size; ++i)
            content[i] = static_cast<char>((i * 131) ^ (i >> 9));
        file.write(content);
        file.close();

        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), {path});
        ASSERT_TRUE(sum.waitForFinished(10000));
        const QString expected = QString::fromLatin1(sum.readAllStandardOutput().left(64));

        base::Future<QString> digest = core::fileSha256Hex(path);
        ASSERT_TRUE(loop.runUntilComplete(digest));
        EXPECT_EQ(digest.result(), expected);
        EXPECT_EQ(core::fileSha256HexHere(path), expected);
    }
}

TEST(FileDigest, MissingFileFailsWithTheFileSystemError)
{
    testsupport::ManualLoop loop;
    base::Future<QString> digest = core::fileSha256Hex(QStringLiteral("/nonexistent/file"));
    ASSERT_TRUE(loop.runUntilComplete(digest));
    EXPECT_THROW(digest.result(), base::FileSystemError);
}

TEST(FileDigest, KnownDigestsOfAnEmptyFileAndOfOneAbove4GiB)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    const QString empty = QDir(dir.path()).filePath(QStringLiteral("empty"));
    const QString large = QDir(dir.path()).filePath(QStringLiteral("large"));
    QFile(empty).open(QIODevice::WriteOnly);
    {
        // Sparse: 4 GiB + 1 zero bytes without taking the space.
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize((qint64{1} << 32) + 1));
    }
    EXPECT_EQ(core::fileSha256HexHere(empty), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    base::Future<QString> digest = core::fileSha256Hex(large);
    ASSERT_TRUE(loop.runUntilComplete(digest, std::chrono::minutes(5)));
    EXPECT_EQ(digest.result(), QStringLiteral("fbb82f7b353676bb562eb82157fcf0ea42c36492ca13ee56dbf82c08b6802c5c"));

    base::Future<QString> fingerprint = core::packageFingerprint(empty);
    ASSERT_TRUE(loop.runUntilComplete(fingerprint));
    EXPECT_EQ(fingerprint.result(), QStringLiteral("E3B0-C442-98FC-1C14"));
    EXPECT_EQ(core::packageFingerprintHere(empty), QStringLiteral("E3B0-C442-98FC-1C14"));
}

TEST(FileDigest, AMissingFileOrAFolderFailsNamingThePath)
{
    testsupport::ManualLoop loop;
    QTemporaryDir dir;
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("missing.vqpkg"));
    for (const QString& path : {missing, dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        try {
            core::fileSha256HexHere(path);
            ADD_FAILURE() << "digested";
        } catch (const base::FileSystemError& error) {
            EXPECT_EQ(error.path(), path);
        }
        base::Future<QString> fingerprint = core::packageFingerprint(path);
        ASSERT_TRUE(loop.runUntilComplete(fingerprint));
        EXPECT_THROW(fingerprint.result(), base::FileSystemError);
    }
}
