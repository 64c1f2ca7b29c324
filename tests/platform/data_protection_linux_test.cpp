#include "platform/data_protection.h"

#include "core/scoped_env.h"
#include "platform/user_config.h"
#include "platform/linux/factories.h"
#include "support/file_mode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

TEST(DataProtection, TheKeyFileIsUnderTheUsersConfigFolder)
{
    QTemporaryDir home;
    ScopedEnv homeEnv("HOME", home.path().toUtf8());
    {
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(platform::dataProtectionKeyFile(), home.path() + QStringLiteral("/.config/varnoquin/local-protection.key"));
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", QByteArray("relative/ignored"));
        EXPECT_EQ(platform::dataProtectionKeyFile(), home.path() + QStringLiteral("/.config/varnoquin/local-protection.key"));
    }
    ScopedEnv config("XDG_CONFIG_HOME", QByteArray("/elsewhere/config"));
    EXPECT_EQ(platform::dataProtectionKeyFile(), QStringLiteral("/elsewhere/config/varnoquin/local-protection.key"));
}

TEST(DataProtection, ConcurrentFirstUsesEndWithOneKey)
{
    QTemporaryDir dir;
    const QString keyFile = QDir(dir.path()).filePath(QStringLiteral("varnoquin/local-protection.key"));
    constexpr int kUsers = 8;
    std::vector<QByteArray> blobs(kUsers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kUsers; ++i) {
        threads.emplace_back([&, i] {
            // One protection each, as separate processes would have.
            blobs[i] = platform::linux_backend::createKeyFileProtection(keyFile, nullptr)->protect(QByteArray::number(i));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const auto reader = platform::linux_backend::createKeyFileProtection(keyFile, nullptr);
    for (int i = 0; i < kUsers; ++i)
        EXPECT_EQ(reader->unprotect(blobs[i]), QByteArray::number(i));
    EXPECT_EQ(QDir(QFileInfo(keyFile).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("local-protection.key")});
}

TEST(DataProtection, ADamagedKeyIsHandedOverBeforeItIsReplaced)
{
    QTemporaryDir dir;
    const QString keyFile = QDir(dir.path()).filePath(QStringLiteral("local-protection.key"));
    QFile damaged(keyFile);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(33, 'k'));
    damaged.close();

    QStringList setAside;
    const auto protection = platform::linux_backend::createKeyFileProtection(keyFile, [&](const QString& file) {
        setAside.append(file);
        QFile::rename(file, file + QStringLiteral(".old"));
    });
    EXPECT_THROW(protection->unprotect(QByteArray(29, '\x01')), std::exception);
    EXPECT_TRUE(setAside.isEmpty());
    const QByteArray blob = protection->protect(QByteArray("x"));
    EXPECT_EQ(setAside, QStringList{keyFile});
    EXPECT_EQ(QFileInfo(keyFile).size(), 32);
    EXPECT_EQ(platform::linux_backend::createKeyFileProtection(keyFile, nullptr)->unprotect(blob), QByteArray("x"));
}

TEST(PrivateFolder, NarrowsAnExistingFolderToTheOwner)
{
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("a/b/varnoquin"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
    platform::createPrivateFolder(folder);
    EXPECT_EQ(testsupport::fileMode(folder), 0700);
}
