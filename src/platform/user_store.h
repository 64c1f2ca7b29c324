#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace platform {

// A typed value of the per-user store: text, 32-bit number or bytes.
using UserValue = std::variant<QString, std::uint32_t, QByteArray>;

// The current user's store of small named values, grouped under key paths
// such as "Software\Maker\Program". Other accounts can't read it.
class UserStore {
public:
    virtual ~UserStore() = default;

    // The value, or none when it is not stored. Throws base::Error when the
    // store can't be read.
    virtual std::optional<UserValue> readValue(const QString& keyPath, const QString& name) = 0;

    // Stores or replaces the value, keeping every other one. Throws base::Error.
    virtual void writeValue(const QString& keyPath, const QString& name, const UserValue& value) = 0;
};

// The current user's store. On Linux that is one JSON file (0600) in the
// user's configuration folder, written atomically and read anew on every read;
// a damaged file reads as empty and the next write replaces it.
std::unique_ptr<UserStore> openUserStore();

}  // namespace platform
