#include "core/system_proxy.h"

#include "platform/desktop_proxy.h"

#include <gtest/gtest.h>

namespace {

using Mode = platform::DesktopProxySettings::Mode;

platform::DesktopProxySettings desktop(Mode mode, QString httpHost, int httpPort, QString httpsHost = {},
                                       int httpsPort = 0, QStringList ignoreHosts = {})
{
    platform::DesktopProxySettings settings;
    settings.mode = mode;
    settings.http = {std::move(httpHost), httpPort};
    settings.https = {std::move(httpsHost), httpsPort};
    settings.ignoreHosts = std::move(ignoreHosts);
    return settings;
}

TEST(SystemProxy, MapsTheDesktopsSettingsOntoTheSetting)
{
    const struct {
        const char* name;
        platform::DesktopProxySettings desktop;
        core::ProxySetting setting;
    } cases[] = {
        {"nothing set", desktop(Mode::None, {}, 0), {}},
        {"manual, both servers", desktop(Mode::Manual, "proxy.school", 3128, "secure.school", 8443),
         {true, "http=proxy.school:3128;https=secure.school:8443", {}}},
        {"manual, http only", desktop(Mode::Manual, "proxy.school", 8080), {true, "http=proxy.school:8080", {}}},
        {"manual, https only", desktop(Mode::Manual, {}, 8080, "secure.school", 443),
         {true, "https=secure.school:443", {}}},
        // Switched off, the servers are still told, as a disabled manual proxy is.
        {"none with servers kept", desktop(Mode::None, "proxy.school", 3128), {false, "http=proxy.school:3128", {}}},
        {"automatic counts as none", desktop(Mode::Automatic, "proxy.school", 3128),
         {false, "http=proxy.school:3128", {}}},
        {"no port leaves the default to the proxy rule", desktop(Mode::Manual, "proxy.school", 0),
         {true, "http=proxy.school", {}}},
        {"a port out of range is no port", desktop(Mode::Manual, "proxy.school", 70000),
         {true, "http=proxy.school", {}}},
        {"port typed into the host", desktop(Mode::Manual, "proxy.school:3129", 8080),
         {true, "http=proxy.school:3129", {}}},
        {"credentials, scheme and path dropped", desktop(Mode::Manual, " http://ann:secret@proxy.school/pac ", 3128),
         {true, "http=proxy.school:3128", {}}},
        {"IPv6 host bracketed", desktop(Mode::Manual, "fd00::8", 3128), {true, "http=[fd00::8]:3128", {}}},
        {"host that would break the list", desktop(Mode::Manual, "a;https=evil", 1, "ok", 2), {true, "https=ok:2", {}}},
        {"ignored hosts", desktop(Mode::Manual, "p", 1, {}, 0, {"localhost", "127.0.0.0/8", "::1", "*.corp", ""}),
         {true, "http=p:1", "localhost;*.localhost;127.0.0.0/8;::1;corp;*.corp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core::ProxySetting setting = core::proxySettingFromDesktop(c.desktop);
        EXPECT_EQ(setting.enabled, c.setting.enabled);
        EXPECT_EQ(setting.server, c.setting.server);
        EXPECT_EQ(setting.bypass, c.setting.bypass);
    }
}

TEST(SystemProxy, BypassEntriesKeepTheMeaningOfAHostList)
{
    const struct {
        const char* pattern;
        QStringList entries;
    } cases[] = {
        {"example.org", {"example.org", "*.example.org"}},
        {" .Example.ORG ", {"example.org", "*.example.org"}},
        {"*.example.org", {"example.org", "*.example.org"}},
        {"example.org:443", {"example.org", "*.example.org"}},
        {"*", {"*"}},
        {"10.1.2.3", {"10.1.2.3"}},
        {"10.1.2.3:8080", {"10.1.2.3"}},
        {"192.168.0.0/16", {"192.168.0.0/16"}},
        {"fe80::/10", {"fe80::/10"}},
        {"::1", {"::1"}},
        {"[fd00::1]:80", {"fd00::1"}},
        {"[fd00::]/8", {"fd00::/8"}},
        {"intra*", {"intra*"}},
        {"", {}},
        {".", {}},
        {"[broken", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::bypassEntriesFor(QString::fromLatin1(c.pattern)), c.entries) << c.pattern;
}

}  // namespace
