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

// The current user's protection. On Linux its key is the 32 random bytes of
// `keyFile` (0600, in a 0700 folder), read once; the first protection creates
// the file and the folder, and a concurrent first use in another process ends
// with one key for both. Unprotecting never creates a key. A key file of the
// wrong length is handed to `setAside` and replaced when protecting.
std::unique_ptr<DataProtection> createDataProtection(const QString& keyFile, SetAsideFile setAside);

// userConfigFolder()/local-protection.key.
QString dataProtectionKeyFile();

}  // namespace platform
