#include "platform/files.h"

#include "base/errors.h"
#include "support/file_mode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

}  // namespace

TEST(ReplaceFileAtomically, KeepingAnExistingFilePlacesOnlyWhereNothingIs)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("key"));

    EXPECT_TRUE(platform::replaceFileAtomically(file, "first", platform::FileAccess::OwnerOnly,
                                                platform::ExistingFile::Keep));
    EXPECT_EQ(contentOf(file), QByteArray("first"));
    EXPECT_EQ(testsupport::fileMode(file), 0600);

    EXPECT_FALSE(platform::replaceFileAtomically(file, "second", platform::FileAccess::Shared,
                                                 platform::ExistingFile::Keep));
    EXPECT_EQ(contentOf(file), QByteArray("first"));
    EXPECT_EQ(testsupport::fileMode(file), 0600);

    EXPECT_TRUE(platform::replaceFileAtomically(file, "third", platform::FileAccess::Shared));
    EXPECT_EQ(contentOf(file), QByteArray("third"));
    EXPECT_EQ(testsupport::fileMode(file), 0644);

    // A target in a folder that is not there fails at the temporary file and leaves nothing.
    const QString nowhere = folder.filePath(QStringLiteral("missing/key"));
    EXPECT_THROW(platform::replaceFileAtomically(nowhere, "x", platform::FileAccess::OwnerOnly,
                                                 platform::ExistingFile::Keep),
                 base::FileSystemError);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("key")});
}
