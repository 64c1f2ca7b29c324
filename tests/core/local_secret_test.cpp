#include "core/local_secret.h"

#include "base/errors.h"
#include "core/scoped_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kEncryptFailed = QStringLiteral("DPAPI 加密失败");
const QString kDecryptFailed = QStringLiteral("DPAPI 解密失败");

// The current user's configuration lives in a temporary folder for one test.
class LocalSecretTest : public ::testing::Test {
protected:
    QString keyFile() const { return QDir(m_home.path()).filePath(QStringLiteral("config/varnoquin/local-protection.key")); }
    QString configHome() const { return QDir(m_home.path()).filePath(QStringLiteral("config")); }

    QTemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
    ScopedEnv m_configEnv{"XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/config")).toUtf8()};
};

QString stateErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const base::StateError& error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

}  // namespace

TEST_F(LocalSecretTest, RoundTripsAnyBytesAndCreatesAPrivateKeyFile)
{
    EXPECT_FALSE(QFileInfo::exists(keyFile()));
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    for (const QByteArray& clear : {QByteArray(), QByteArray("x"), all, QByteArray(100'000, '\x7f')}) {
        SCOPED_TRACE(clear.size());
        const QByteArray blob = core::protectLocalSecret(clear);
        EXPECT_EQ(blob.size(), clear.size() + 29);
        EXPECT_EQ(core::unprotectLocalSecret(blob), clear);
    }
    EXPECT_EQ(QFileInfo(keyFile()).size(), 32);
    EXPECT_EQ(modeOf(keyFile()), 0600);
    EXPECT_EQ(modeOf(QFileInfo(keyFile()).absolutePath()), 0700);
}

TEST_F(LocalSecretTest, TwoProtectionsOfTheSameBytesDiffer)
{
    EXPECT_NE(core::protectLocalSecret(QByteArray("secret")), core::protectLocalSecret(QByteArray("secret")));
}

TEST_F(LocalSecretTest, TheDataRootDoesNotMoveTheKey)
{
    QTemporaryDir dataRoot;
    ScopedEnv data("VARNOQUIN_DATA_DIR", dataRoot.path().toUtf8());
    core::protectLocalSecret(QByteArray("x"));
    EXPECT_TRUE(QFileInfo::exists(keyFile()));
    EXPECT_TRUE(QDir(dataRoot.path()).isEmpty());
}

TEST_F(LocalSecretTest, UnprotectingFailsForEverythingItDidNotMake)
{
    const QByteArray blob = core::protectLocalSecret(QByteArray("the run records"));
    std::vector<std::pair<std::string, QByteArray>> cases = {
        {"garbage", QByteArray("not a protected blob at all, just some text")},
        {"empty", QByteArray()},
        {"28 bytes", blob.left(28)},
        {"header only", QByteArray(29, '\0')},
        {"other version", QByteArray(1, '\x02') + blob.mid(1)},
    };
    for (qsizetype i = 0; i < blob.size(); ++i) {
        QByteArray flipped = blob;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        cases.emplace_back("flipped byte " + std::to_string(i), flipped);
    }
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(stateErrorOf([&] { core::unprotectLocalSecret(bytes); }), kDecryptFailed);
    }
}

TEST_F(LocalSecretTest, ABlobOfAnotherKeyOrWithoutAKeyDoesNotOpen)
{
    const QByteArray blob = core::protectLocalSecret(QByteArray("mine"));
    {
        QTemporaryDir other;
        ScopedEnv otherConfig("XDG_CONFIG_HOME", other.path().toUtf8());
        EXPECT_EQ(stateErrorOf([&] { core::unprotectLocalSecret(blob); }), kDecryptFailed);
        // Unprotecting never makes a key.
        EXPECT_FALSE(QFileInfo::exists(QDir(other.path()).filePath(QStringLiteral("varnoquin/local-protection.key"))));
        core::protectLocalSecret(QByteArray("theirs"));
        EXPECT_EQ(stateErrorOf([&] { core::unprotectLocalSecret(blob); }), kDecryptFailed);
    }
    EXPECT_EQ(core::unprotectLocalSecret(blob), QByteArray("mine"));
}

TEST_F(LocalSecretTest, AStoredFileCarriesTheBareBlobAfterTheMarker)
{
    const QByteArray marker(core::kProtectedFileMarker);
    EXPECT_EQ(marker.toHex(), QByteArray("56524e5144503031"));
    const QByteArray stored = marker + core::protectLocalSecret(QByteArray("{\"queued\":1}"));
    EXPECT_EQ(core::unprotectLocalSecret(stored.mid(8)), QByteArray("{\"queued\":1}"));
}

TEST_F(LocalSecretTest, AConfigFolderThatCannotBeWrittenFailsProtection)
{
    if (::geteuid() == 0) {
        // Root writes through any mode: make the folder's place a plain file instead.
        QFile blocker(configHome());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    } else {
        ASSERT_TRUE(QDir().mkpath(configHome()));
        ASSERT_EQ(::chmod(QFile::encodeName(configHome()).constData(), 0500), 0);
    }
    EXPECT_EQ(stateErrorOf([] { core::protectLocalSecret(QByteArray("x")); }), kEncryptFailed);
    ::chmod(QFile::encodeName(configHome()).constData(), 0700);
}

TEST_F(LocalSecretTest, AKeyFileOfTheWrongLengthIsSetAsideAndReplaced)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(keyFile()).absolutePath()));
    QFile shortKey(keyFile());
    ASSERT_TRUE(shortKey.open(QIODevice::WriteOnly));
    shortKey.write(QByteArray(31, 'k'));
    shortKey.close();

    EXPECT_EQ(stateErrorOf([] { core::unprotectLocalSecret(QByteArray(40, '\x01')); }), kDecryptFailed);
    EXPECT_EQ(QFileInfo(keyFile()).size(), 31);

    const QByteArray blob = core::protectLocalSecret(QByteArray("fresh"));
    EXPECT_EQ(core::unprotectLocalSecret(blob), QByteArray("fresh"));
    EXPECT_EQ(QFileInfo(keyFile()).size(), 32);
    const QStringList aside = QDir(QFileInfo(keyFile()).absolutePath())
                                  .entryList({QStringLiteral("local-protection.key.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
}
