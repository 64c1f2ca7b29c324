#pragma once

#include "base/future.h"
#include "base/json.h"

#include "core/app_version.h"

#include <QString>

#include <optional>

namespace evidence {

inline constexpr const char* kAppVersion = core::kApplicationVersion;
inline constexpr char kAppEdition[] = "candidate";

// data/libvarnoquin-app.so beside the executable.
QString appLibraryFile(const QString& executable);

// SHA-256 hex over sorted lines "<name>:<sha256>" of the executable, the
// application library and the native libraries beside the executable (names
// ending in ".dll" or ".so", or holding ".so."), or none without the library.
// Hashes on a worker thread; fails when a file cannot be read.
base::Future<std::optional<QString>> binariesDigest(QString executable);

// {version, edition, exe, code, binaries}, each digest null when its file is
// missing. Hashes on a worker thread; fails when a file cannot be read.
base::Future<base::Json> buildFingerprint(QString executable);
// The same for the running program.
base::Future<base::Json> buildFingerprint();

}  // namespace evidence
