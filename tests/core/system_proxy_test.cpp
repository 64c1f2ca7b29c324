#include "core/system_proxy.h"

#include "platform/user_store.h"
#include "scoped_env.h"
#include "support/scripted_protection.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kKey = QString::fromLatin1(core::kInternetSettingsKey);

TEST(SystemProxy, ReadsTheInternetSettings)
{
    testsupport::MemoryUserStore store;
    EXPECT_EQ(core::readSystemProxy(store), core::ProxySetting{});

    store.put(kKey, QStringLiteral("ProxyEnable"), std::uint32_t{0});
    store.put(kKey, QStringLiteral("ProxyServer"), QStringLiteral("proxy.school:3128"));
    EXPECT_EQ(core::readSystemProxy(store), (core::ProxySetting{false, QStringLiteral("proxy.school:3128"), {}}));

    store.put(kKey, QStringLiteral("ProxyEnable"), std::uint32_t{7});
    store.put(kKey, QStringLiteral("ProxyOverride"), QStringLiteral("<local>;*.corp"));
    EXPECT_EQ(core::readSystemProxy(store),
              (core::ProxySetting{true, QStringLiteral("proxy.school:3128"), QStringLiteral("<local>;*.corp")}));
}

TEST(SystemProxy, WrongTypesAndLongTextsAreAbsent)
{
    testsupport::MemoryUserStore store;
    store.put(kKey, QStringLiteral("ProxyEnable"), QStringLiteral("1"));
    store.put(kKey, QStringLiteral("ProxyServer"), QByteArray("p:1"));
    store.put(kKey, QStringLiteral("ProxyOverride"), QString(core::kMaxProxyTextUnits + 1, u'a'));
    EXPECT_EQ(core::readSystemProxy(store), core::ProxySetting{});

    store.put(kKey, QStringLiteral("ProxyOverride"), QString(core::kMaxProxyTextUnits, u'a'));
    EXPECT_EQ(core::readSystemProxy(store).bypass.size(), core::kMaxProxyTextUnits);
    store.put(kKey, QStringLiteral("ProxyServer"), QStringLiteral("p:1\0junk"));
    EXPECT_EQ(core::readSystemProxy(store).server, QStringLiteral("p:1"));
}

TEST(SystemProxy, UnreadableStoreGivesDefaults)
{
    testsupport::MemoryUserStore store;
    store.put(kKey, QStringLiteral("ProxyEnable"), std::uint32_t{1});
    store.setFailRead(true);
    EXPECT_EQ(core::readSystemProxy(store), core::ProxySetting{});
}

TEST(SystemProxy, ReadsTheUsersStoreFile)
{
    QTemporaryDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().toUtf8());
    EXPECT_EQ(core::readSystemProxy(), core::ProxySetting{});
    const auto store = platform::openUserStore(platform::userStoreFile());
    store->writeValue(kKey, QStringLiteral("ProxyEnable"), std::uint32_t{1});
    store->writeValue(kKey, QStringLiteral("ProxyServer"), QStringLiteral("http=p1:3128;https=p2:8443"));
    EXPECT_EQ(core::readSystemProxy(), (core::ProxySetting{true, QStringLiteral("http=p1:3128;https=p2:8443"), {}}));
}

}  // namespace
