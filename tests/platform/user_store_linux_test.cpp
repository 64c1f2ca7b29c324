#include "platform/user_store.h"

#include "core/scoped_env.h"
#include "platform/linux/factories.h"
#include "support/file_mode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kKey = QStringLiteral("Software\\Maker\\Program");

class UserStoreTest : public ::testing::Test {
protected:
    QString file() const { return QDir(m_dir.path()).filePath(QStringLiteral("varnoquin/user-store.json")); }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(UserStoreTest, KeepsTypedValuesAcrossOpenings)
{
    QByteArray bytes;
    for (int i = 0; i < 300; ++i)
        bytes.append(static_cast<char>(i));
    {
        auto store = platform::linux_backend::openUserStoreFile(file());
        EXPECT_EQ(store->readValue(kKey, QStringLiteral("Runs")), std::nullopt);
        store->writeValue(kKey, QStringLiteral("Runs"), bytes);
        store->writeValue(kKey, QStringLiteral("Name"), QStringLiteral("名前 ✓"));
        store->writeValue(QStringLiteral("Software\\Other"), QStringLiteral("Count"), std::uint32_t{4'000'000'000u});
        store->writeValue(kKey, QStringLiteral("Empty"), QByteArray());
    }
    auto store = platform::linux_backend::openUserStoreFile(file());
    EXPECT_EQ(store->readValue(kKey, QStringLiteral("Runs")), platform::UserValue(bytes));
    EXPECT_EQ(store->readValue(kKey, QStringLiteral("Name")), platform::UserValue(QStringLiteral("名前 ✓")));
    EXPECT_EQ(store->readValue(QStringLiteral("Software\\Other"), QStringLiteral("Count")),
              platform::UserValue(std::uint32_t{4'000'000'000u}));
    EXPECT_EQ(store->readValue(kKey, QStringLiteral("Empty")), platform::UserValue(QByteArray()));
    EXPECT_EQ(store->readValue(kKey, QStringLiteral("Count")), std::nullopt);
    EXPECT_EQ(testsupport::fileMode(file()), 0600);
}

TEST_F(UserStoreTest, ReadsTheFileAnewAndReplacesADamagedOne)
{
    auto store = platform::linux_backend::openUserStoreFile(file());
    store->writeValue(kKey, QStringLiteral("Runs"), QByteArray("one"));
    platform::linux_backend::openUserStoreFile(file())->writeValue(kKey, QStringLiteral("Runs"), QByteArray("two"));
    EXPECT_EQ(store->readValue(kKey, QStringLiteral("Runs")), platform::UserValue(QByteArray("two")));

    QFile damaged(file());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"Software\\\\Maker\\\\Program\": {\"Runs\": ");
    damaged.close();
    EXPECT_EQ(store->readValue(kKey, QStringLiteral("Runs")), std::nullopt);
    store->writeValue(kKey, QStringLiteral("Runs"), QByteArray("three"));
    EXPECT_EQ(store->readValue(kKey, QStringLiteral("Runs")), platform::UserValue(QByteArray("three")));
}

TEST_F(UserStoreTest, AValueOfTheWrongShapeReadsAsAbsent)
{
    QDir().mkpath(QFileInfo(file()).absolutePath());
    QFile written(file());
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(R"({"K": {"bad64": {"type": "binary", "value": "@@"},
                            "negative": {"type": "number", "value": -1},
                            "unknown": {"type": "multi", "value": []},
                            "bare": "text"}})");
    written.close();
    auto store = platform::linux_backend::openUserStoreFile(file());
    for (const char* name : {"bad64", "negative", "unknown", "bare", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store->readValue(QStringLiteral("K"), QString::fromLatin1(name)), std::nullopt);
    }
}

TEST(UserStoreFile, LivesInTheUsersConfigFolder)
{
    ScopedEnv config("XDG_CONFIG_HOME", QByteArray("/cfg"));
    EXPECT_EQ(platform::linux_backend::userStoreFile(), QStringLiteral("/cfg/varnoquin/user-store.json"));
}
