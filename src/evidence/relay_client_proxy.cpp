#include "evidence/relay_client_proxy.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace evidence {
namespace {

// Drops "scheme://" and everything from the first "/".
QString hostAndPort(QString value)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z]+://"));
    value.remove(scheme);
    const qsizetype slash = value.indexOf(u'/');
    if (slash >= 0)
        value.truncate(slash);
    return value;
}

// An "address/prefix" entry covers the addresses of that network; names never.
bool inNetwork(const QString& entry, QString host)
{
    const std::pair<QHostAddress, int> network = QHostAddress::parseSubnet(entry);
    if (network.first.isNull())
        return false;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    return !address.isNull() && address.isInSubnet(network);
}

bool matchesWholly(const QString& pattern, const QString& host)
{
    QStringList parts;
    for (const QString& part : pattern.split(u'*'))
        parts.append(QRegularExpression::escape(part));
    const QRegularExpression whole(QRegularExpression::anchoredPattern(parts.join(QStringLiteral(".*"))),
                                   QRegularExpression::DotMatchesEverythingOption);
    return whole.match(host).hasMatch();
}

// The first of the variables that is set and not blank.
QString environmentValue(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

bool noProxyCovers(const QString& host)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QStringList entries;
    for (const QString& entry : environmentValue({"no_proxy", "NO_PROXY"}).split(separators, Qt::SkipEmptyParts))
        entries.append(core::bypassEntriesFor(entry));
    return bypassesProxy(core::ProxySetting{true, {}, entries.join(u';')}, host);
}

}  // namespace

bool isLoopbackHost(const QString& host)
{
    const QString lower = host.toLower();
    return lower == QStringLiteral("localhost") || lower == QStringLiteral("::1") || lower == QStringLiteral("[::1]")
           || lower.startsWith(QStringLiteral("127."));
}

bool bypassesProxy(const core::ProxySetting& setting, const QString& host)
{
    for (const QString& raw : setting.bypass.split(u';')) {
        const QString entry = raw.trimmed().toLower();
        if (entry.isEmpty())
            continue;
        if (entry == QStringLiteral("<local>")) {
            if (!host.contains(u'.'))
                return true;
            continue;
        }
        if (entry.contains(u'/')) {
            if (inNetwork(entry, host))
                return true;
            continue;
        }
        if (matchesWholly(entry, host))
            return true;
    }
    return false;
}

std::optional<QString> systemProxyFor(const core::ProxySetting& setting, const QUrl& address)
{
    if (!setting.enabled || setting.server.trimmed().isEmpty())
        return std::nullopt;
    const QString host = address.host().toLower();
    if (isLoopbackHost(host) || bypassesProxy(setting, host))
        return std::nullopt;
    QStringList entries;
    for (const QString& raw : setting.server.split(u';')) {
        const QString entry = raw.trimmed();
        if (!entry.isEmpty())
            entries.append(entry);
    }
    if (entries.isEmpty())
        return std::nullopt;
    QString value;
    if (std::any_of(entries.cbegin(), entries.cend(), [](const QString& e) { return e.contains(u'='); })) {
        QString http;
        QString https;
        for (const QString& entry : entries) {
            const qsizetype equals = entry.indexOf(u'=');
            if (equals < 0)
                continue;
            const QString name = entry.left(equals).trimmed().toLower();
            const QString named = entry.mid(equals + 1).trimmed();
            if (name == QStringLiteral("http"))
                http = named;
            else if (name == QStringLiteral("https"))
                https = named;
        }
        const bool secure = address.scheme().toLower() == QStringLiteral("https");
        value = secure && !https.isEmpty() ? https : http;
    } else {
        value = entries.first();
    }
    if (value.isEmpty())
        return std::nullopt;
    value = hostAndPort(value);
    if (value.isEmpty())
        return std::nullopt;
    if (!value.contains(u':'))
        value += QStringLiteral(":80");
    return value;
}

std::optional<QString> environmentProxyFor(const QUrl& address)
{
    const QString host = address.host().toLower();
    if (noProxyCovers(host))
        return std::nullopt;
    const QString scheme = address.scheme().toLower();
    QString value;
    if (scheme == QStringLiteral("http"))
        value = environmentValue({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
    else if (scheme == QStringLiteral("https"))
        value = environmentValue({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    // The relay speaks to HTTP proxies only; a SOCKS proxy cannot carry it.
    static const QRegularExpression otherScheme(QStringLiteral("^(?![Hh][Tt][Tt][Pp][Ss]?://)[A-Za-z][A-Za-z0-9+.-]*://"));
    if (otherScheme.match(value).hasMatch())
        return std::nullopt;
    value = hostAndPort(value);
    // Credentials in the address are never used.
    const qsizetype at = value.lastIndexOf(u'@');
    if (at >= 0)
        value = value.mid(at + 1);
    if (value.isEmpty())
        return std::nullopt;
    const bool bracketed = value.startsWith(u'[');
    const bool hasPort = bracketed ? value.contains(QStringLiteral("]:")) : value.contains(u':');
    if (!hasPort)
        value += QStringLiteral(":1080");
    return value;
}

QString findRelayProxy(const QUrl& address, std::optional<core::ProxySetting> system)
{
    const QString direct = QStringLiteral("DIRECT");
    if (isLoopbackHost(address.host()))
        return direct;
    if (const std::optional<QString> fromEnvironment = environmentProxyFor(address))
        return QStringLiteral("PROXY ") + *fromEnvironment;
    const core::ProxySetting setting = system ? *system : core::readSystemProxy();
    if (const std::optional<QString> proxy = systemProxyFor(setting, address))
        return QStringLiteral("PROXY ") + *proxy;
    return direct;
}

}  // namespace evidence
