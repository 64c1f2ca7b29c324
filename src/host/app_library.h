#pragma once

#include "channel/app_abi.h"

#include <QString>

namespace host {

// The application library's file, relative to the program's folder.
inline constexpr const char* kAppLibraryPath = "data/libvarnoquin-app.so";

// Loads the library at `path` and returns its entry. The library stays loaded for the
// rest of the process: its widgets and statics live until exit. Throws base::Error naming
// the file and the loader's reason.
VqAppMainFn loadAppLibrary(const QString& path);

// The running program's own file (empty when the system does not say), and the folder that holds it.
QString programPath();
QString programFolder();

}  // namespace host
