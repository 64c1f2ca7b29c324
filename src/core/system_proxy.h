#pragma once

#include <QString>
#include <QStringList>

namespace platform {
struct DesktopProxySettings;
}

namespace core {

// The manual proxy the user configured for the desktop.
struct ProxySetting {
    bool enabled = false;
    QString server;  // "host:port", or "http=host:port;https=host:port;..."
    QString bypass;  // hosts that bypass the proxy, separated by ";"

    bool operator==(const ProxySetting&) const = default;
};

// The bypass-list entries that cover what one entry of a desktop's or the
// environment's list of hosts without a proxy covers: a name covers itself and
// every name below it ("example.org", ".example.org" and "*.example.org" all
// give "example.org" and "*.example.org"); an IP address covers only itself; a
// network "address/prefix" stays as it is; a port is dropped; "*" covers
// everything. Empty for an empty entry.
QStringList bypassEntriesFor(const QString& pattern);

// The setting that the desktop's proxy settings amount to: enabled in manual
// mode only (automatic configuration counts as none); the server list names
// "http" and "https" for the servers whose host is set, each with its port
// when that is 1 to 65535 (else the proxy rule's default port applies), with
// credentials, a scheme and a path dropped and a host that could not name a
// server left out; the bypass list holds bypassEntriesFor each ignored host.
ProxySetting proxySettingFromDesktop(const platform::DesktopProxySettings& desktop);

// The current user's proxy setting from the desktop's own settings, read anew
// on every call, so a change takes effect for the next connection. The
// environment's proxy variables come first; the relay's proxy choice applies
// them before it asks for this setting. Never fails: a desktop without proxy
// settings gives the default setting.
ProxySetting readSystemProxy();

}  // namespace core
