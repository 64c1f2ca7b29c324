#pragma once

#include "base/future.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace core {

// Where the application keeps its files. The data root is VARNOQUIN_DATA_DIR
// when that names a folder, else the application's folder among the user's
// XDG data folders.

// The trimmed value of VARNOQUIN_DATA_DIR, or none when it is unset or blank.
std::optional<QString> dataDirOverride();

// The per-user application data folder ($XDG_DATA_HOME/varnoquin).
QString applicationSupportFolder();

// dataDirOverride(), else applicationSupportFolder().
QString dataRoot();

// data root/candidate: holds runs.json and resume.json beside the work directory.
QString candidateFolder();

// data root/candidate/work, created with its parents on every call.
base::Future<QString> appDataDirectory();

// The folders a sealed package may be saved in, best first: only
// data root/candidate/output when the data root is overridden; otherwise
// Documents/Varnoquin, Downloads/Varnoquin (XDG user folders, each only when
// its lookup gives a folder) and application data folder/candidate/packages.
// Nothing is created. The list may be empty.
base::Future<QStringList> packageOutputFolders();

// Sets aside a file that cannot be read by renaming it to
// path + ".corrupt-" + the current UTC time's digits and "T"
// (20261226T062036123456). Returns the new path, or none when the file does
// not exist or cannot be renamed. Uses the current loop's wall clock.
std::optional<QString> quarantineFile(const QString& file);

// The folder of the running executable (platform::runningProgramFolder).
QString programFolder();

}  // namespace core
