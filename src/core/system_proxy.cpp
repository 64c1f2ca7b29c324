#include "core/system_proxy.h"

#include "platform/desktop_proxy.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <exception>
#include <optional>

namespace core {
namespace {

bool isAddress(const QString& text)
{
    return QHostAddress(text).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol;
}

// "host", "host:port" or "[v6]:port" for one server; none when the host
// cannot name a server or would break the list.
std::optional<QString> serverEntry(const platform::DesktopProxySettings::Server& server)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QString host = server.host.trimmed();
    host.remove(scheme);
    if (const qsizetype slash = host.indexOf(u'/'); slash >= 0)
        host.truncate(slash);
    // Credentials are never used; the store keeps its own beside the host.
    if (const qsizetype at = host.lastIndexOf(u'@'); at >= 0)
        host.remove(0, at + 1);
    if (host.isEmpty() || host.contains(u';') || host.contains(u'=') || host.contains(u' '))
        return std::nullopt;
    bool hasPort = false;
    if (host.startsWith(u'[')) {
        if (!host.contains(u']'))
            return std::nullopt;
        hasPort = host.contains(QStringLiteral("]:"));
    } else if (host.count(u':') > 1) {
        host = u'[' + host + u']';
    } else {
        hasPort = host.contains(u':');
    }
    if (!hasPort && server.port > 0 && server.port <= 65535)
        host += u':' + QString::number(server.port);
    return host;
}

}  // namespace

QStringList bypassEntriesFor(const QString& pattern)
{
    QString entry = pattern.trimmed().toLower();
    if (entry.isEmpty())
        return {};
    if (entry == QStringLiteral("*"))
        return {entry};
    if (entry.startsWith(u'[')) {
        const qsizetype close = entry.indexOf(u']');
        if (close < 0)
            return {};
        QString address = entry.mid(1, close - 1);
        const QString rest = entry.mid(close + 1);
        if (rest.startsWith(u'/'))
            address += rest;
        return address.isEmpty() ? QStringList{} : QStringList{address};
    }
    // One colon is a port; more make an IPv6 address, which carries none unbracketed.
    if (entry.count(u':') == 1)
        entry.truncate(entry.indexOf(u':'));
    if (entry.contains(u'/') || isAddress(entry))
        return {entry};
    if (entry.startsWith(QStringLiteral("*.")))
        entry.remove(0, 2);
    else if (entry.startsWith(u'.'))
        entry.remove(0, 1);
    if (entry.isEmpty())
        return {};
    if (entry.contains(u'*'))
        return {entry};
    return {entry, QStringLiteral("*.") + entry};
}

ProxySetting proxySettingFromDesktop(const platform::DesktopProxySettings& desktop)
{
    ProxySetting setting;
    setting.enabled = desktop.mode == platform::DesktopProxySettings::Mode::Manual;
    QStringList servers;
    if (const std::optional<QString> http = serverEntry(desktop.http))
        servers.append(QStringLiteral("http=") + *http);
    if (const std::optional<QString> https = serverEntry(desktop.https))
        servers.append(QStringLiteral("https=") + *https);
    setting.server = servers.join(u';');
    QStringList bypass;
    for (const QString& host : desktop.ignoreHosts)
        bypass.append(bypassEntriesFor(host));
    setting.bypass = bypass.join(u';');
    return setting;
}

ProxySetting readSystemProxy()
{
    try {
        const std::optional<platform::DesktopProxySettings> desktop = platform::readDesktopProxySettings();
        return desktop ? proxySettingFromDesktop(*desktop) : ProxySetting{};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace core
