#pragma once

// The Linux backend's own constructors, with what the portable factories fill
// in for the running system. Only the backend and its tests include this.

#include "platform/data_protection.h"
#include "platform/machine_facts.h"
#include "platform/machine_settings.h"
#include "platform/user_store.h"

#include <QString>

#include <memory>

namespace platform::linux_backend {

// The protection whose key is the 32 random bytes of `keyFile` (0600, in a 0700
// folder), read once; the first protection creates the file and the folder, and
// a concurrent first use in another process ends with one key for both.
// Unprotecting never creates a key. A key file of the wrong length is handed to
// `setAside` and replaced when protecting. createDataProtection uses
// dataProtectionKeyFile().
std::unique_ptr<DataProtection> createKeyFileProtection(const QString& keyFile, SetAsideFile setAside);

// The store kept in `file`: one JSON file (0600), bytes in Base64, written
// atomically and read anew on every read; a damaged file reads as empty and the
// next write replaces it. openUserStore uses userStoreFile().
std::unique_ptr<UserStore> openUserStoreFile(const QString& file);

// userConfigFolder()/user-store.json.
QString userStoreFile();

// The machine's facts and settings read from the system's files below `root`
// in place of "/".
std::unique_ptr<MachineFacts> createMachineFactsBelow(const QString& root);
std::unique_ptr<MachineSettings> createMachineSettingsBelow(const QString& root);

}  // namespace platform::linux_backend
