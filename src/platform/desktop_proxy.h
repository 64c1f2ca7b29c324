#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// The proxy that the desktop's own settings name, as its settings store
// holds them. Credentials that the store may keep beside a server are never
// read.
struct DesktopProxySettings {
    enum class Mode { None, Manual, Automatic };

    struct Server {
        QString host;  // empty when unset
        int port = 0;  // as stored: 0 when unset, and not checked
        bool operator==(const Server&) const = default;
    };

    Mode mode = Mode::None;
    Server http;
    Server https;
    QStringList ignoreHosts;  // entries as the user typed them

    bool operator==(const DesktopProxySettings&) const = default;
};

// The desktop's proxy settings, read anew on every call; none when the
// desktop keeps no such settings (no settings library, or no proxy schema
// installed). Any thread; never fails.
std::optional<DesktopProxySettings> readDesktopProxySettings();

}  // namespace platform
