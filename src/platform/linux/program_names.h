#pragma once

#include <QHash>
#include <QString>

namespace platform {

// Lower-case Linux executable names mapped to the program names the detection
// catalogue uses ("google-chrome" to "chrome.exe"), from the table built into
// the program. An ELF file carries no original name, so this table stands in for
// the version resource.
const QHash<QString, QString>& linuxProgramNames();

}  // namespace platform
