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
