#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

// Protects bytes so that only the current user account can read them back.
// Thread-safe. Failures throw base::Error; a message never carries the bytes
// or the key.
class DataProtection {
public:
    virtual ~DataProtection() = default;

    // Two protections of the same bytes differ.
    virtual QByteArray protect(QByteArrayView clear) = 0;

    // Fails for anything that this protection did not make, or that changed.
    virtual QByteArray unprotect(QByteArrayView blob) = 0;
};

// Called with the path of a damaged key file before a new key replaces it.
using SetAsideFile = std::function<void(const QString& file)>;

// The current user's protection. Unprotecting never creates a key; a stored key
// that is damaged is handed to `setAside` (its file) before a new one replaces
// it. On Linux the key is a file of the user's own (dataProtectionKeyFile()).
std::unique_ptr<DataProtection> createDataProtection(SetAsideFile setAside);

// Where the current user's key is kept: userConfigFolder()/local-protection.key
// on Linux. A protection made while it names another place uses another key.
QString dataProtectionKeyFile();

}  // namespace platform
