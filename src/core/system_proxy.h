#pragma once

#include <QString>

namespace platform {
class UserStore;
}

namespace core {

// The manual proxy the user configured for the Internet settings.
struct ProxySetting {
    bool enabled = false;
    QString server;  // "host:port", or "http=host:port;https=host:port;..."
    QString bypass;  // hosts that bypass the proxy, separated by ";"

    bool operator==(const ProxySetting&) const = default;
};

// Where the per-user store keeps the Internet settings, and their value names.
inline constexpr char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr char kProxyEnableValue[] = "ProxyEnable";
inline constexpr char kProxyServerValue[] = "ProxyServer";
inline constexpr char kProxyOverrideValue[] = "ProxyOverride";

// Texts longer than this many UTF-16 units (65536 bytes with their
// terminating zero) are treated as absent.
inline constexpr qsizetype kMaxProxyTextUnits = 32767;

// The current user's proxy setting, read anew on every call from the per-user
// store: enabled when ProxyEnable is a number other than 0; server and bypass
// from ProxyServer and ProxyOverride, empty when absent, not text, or too long.
// Never fails: a store that cannot be read gives the default setting.
ProxySetting readSystemProxy();
ProxySetting readSystemProxy(platform::UserStore& store);

}  // namespace core
