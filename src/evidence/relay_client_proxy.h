#pragma once

#include "core/system_proxy.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace evidence {

// "localhost", "::1", "[::1]" and every host that begins "127.", in lower case.
bool isLoopbackHost(const QString& host);

// Whether the bypass list covers `host`: entries separated by ";", trimmed and
// in lower case; "<local>" covers every host without a "."; any other entry is
// an "address/prefix" entry covers the IP addresses of that network; any other
// entry is a pattern matched against the whole host, "*" standing for any run
// of characters.
bool bypassesProxy(const core::ProxySetting& setting, const QString& host);

// The proxy "host:port" that the system setting names for `address`, or none:
// none when the setting is off or empty, or the host is loopback or bypassed.
// A list "name=value;..." gives its "https" entry for https addresses, else
// its "http" entry; a plain list gives its first entry. A leading scheme and
// everything from the first "/" are dropped, and ":80" is added when the value
// has no port.
std::optional<QString> systemProxyFor(const core::ProxySetting& setting, const QUrl& address);

// The proxy the environment names for `address` as "host:port": none when
// no_proxy (or NO_PROXY) covers the host, else http_proxy / HTTP_PROXY for http
// and https_proxy / HTTPS_PROXY for https, then all_proxy / ALL_PROXY, the
// lower-case name first and blank values skipped. no_proxy lists names and
// addresses separated by commas or blanks with the meaning of
// core::bypassEntriesFor. A value without a port gets ":1080"; credentials in
// it are dropped, and a proxy of another scheme than http or https (SOCKS)
// names none.
std::optional<QString> environmentProxyFor(const QUrl& address);

// "DIRECT" or "PROXY host:port" for a request to `address`: loopback hosts go
// direct, then the environment's proxy, then the system setting (read anew
// when none is given).
QString findRelayProxy(const QUrl& address, std::optional<core::ProxySetting> system = std::nullopt);

}  // namespace evidence
