#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The application's folder among the current user's configuration folders:
// $XDG_CONFIG_HOME/varnoquin, or ~/.config/varnoquin when XDG_CONFIG_HOME is
// unset, empty or not absolute. It never follows the data root: what lives here
// (the protection key, the per-user store) belongs to the account, not to a
// data folder that can be copied or moved.
QString userConfigFolder();

// Creates `folder` and its missing parents. The folder itself ends with access
// for the owner only (0700), also when it existed with wider access. Throws
// base::FileSystemError naming the folder.
void createPrivateFolder(const QString& folder);

}  // namespace platform
