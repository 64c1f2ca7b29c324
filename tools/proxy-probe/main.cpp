// proxy-probe [ADDRESS...]: reads the desktop's proxy settings and the system
// proxy setting once, as the relay client does, and prints them as JSON with
// the proxy choice for each address:
//
//   {"desktop": null | {"mode", "http": {"host", "port"}, "https": {...}, "ignoreHosts"},
//    "setting": {"enabled", "server", "bypass"}, "choices": {ADDRESS: "DIRECT" | "PROXY host:port"}}
#include "base/json.h"
#include "core/system_proxy.h"
#include "evidence/relay_client_proxy.h"
#include "platform/desktop_proxy.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

#include <cstdio>

namespace {

base::Json serverJson(const platform::DesktopProxySettings::Server& server)
{
    base::Json json = base::Json::object();
    json["host"] = base::toJson(server.host);
    json["port"] = server.port;
    return json;
}

base::Json desktopJson(const std::optional<platform::DesktopProxySettings>& desktop)
{
    if (!desktop)
        return nullptr;
    using Mode = platform::DesktopProxySettings::Mode;
    base::Json json = base::Json::object();
    json["mode"] = desktop->mode == Mode::Manual ? "manual" : desktop->mode == Mode::Automatic ? "auto" : "none";
    json["http"] = serverJson(desktop->http);
    json["https"] = serverJson(desktop->https);
    json["ignoreHosts"] = base::toJson(desktop->ignoreHosts);
    return json;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    base::Json out = base::Json::object();
    out["desktop"] = desktopJson(platform::readDesktopProxySettings());
    const core::ProxySetting setting = core::readSystemProxy();
    base::Json settingJson = base::Json::object();
    settingJson["enabled"] = setting.enabled;
    settingJson["server"] = base::toJson(setting.server);
    settingJson["bypass"] = base::toJson(setting.bypass);
    out["setting"] = settingJson;
    base::Json choices = base::Json::object();
    for (const QString& address : app.arguments().mid(1))
        choices[address.toStdString()] = base::toJson(evidence::findRelayProxy(QUrl(address)));
    out["choices"] = choices;
    std::printf("%s\n", base::compactJson(out).c_str());
    return 0;
}
